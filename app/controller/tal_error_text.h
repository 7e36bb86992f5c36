#pragma once
// The user's words for an engine result (a TalErrors value): what a box that reports a failed
// request says went wrong. Codes without a text of their own share one general text; the box
// shows the number beside it.
//
// Threads: any (Localized lookups).

#include <QString>

namespace SkyletApp {

QString TalErrorText(int talError);

}  // namespace SkyletApp
