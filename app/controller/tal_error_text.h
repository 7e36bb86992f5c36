#pragma once
// The user's words for an engine result (a TalErrors value): what a box that reports a failed
// request says went wrong, and what the user can do about it. Codes without a text of their own
// share one general text; the box shows the number beside it.
//
// Threads: any (Localized lookups).

#include <QString>

namespace SkyletApp {

QString TalErrorText(int talError);

// Whether a failed log out's code leaves its cause to the engine's logout address: the engine
// reports a general failure (1) both for a logout page that could not be reached or did not
// confirm, and for a session of which it knows no logout address. The caller then asks the
// engine whether it still holds one (EngineBridge::logoutAddressKnown).
bool LogOutCauseTurnsOnTheAddress(int talError);

// The message of a failed log out: "You were not logged out: <cause> (error N)." and, where
// there is one, what to do next. `logoutAddressKnown` is read only for a code of which
// LogOutCauseTurnsOnTheAddress holds.
QString LogOutFailureText(int talError, bool logoutAddressKnown);

}  // namespace SkyletApp
