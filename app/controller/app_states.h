#pragma once
// The application's states and their table: for a state and an incoming event (with or without
// user info), the successor and what the state posts; and what a state posts when it is entered.
// Pure functions: the machine (state_machine.h) applies them under its lock.

#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

#include "controller/notification_center.h"

namespace SkyletApp {

enum class AppState {
    Uninitialized,
    Initialized,
    StartupFailed,
    WifiOff,
    NoWifiAvailable,
    TamselWifiAvailable,
    FreeWifiAvailable,
    FreeTermsOfService,
    HtmlViewer,
    Connecting,
    Connected,
    ConnectFailure,
    Captcha,
    BMS,
    BmsPopup,
    BmsUrl,
    Eula,
    Offline,
    FreeLoginOnAsk,
};

// The state's class name as the logs and the debug window show it ("StateBMS", ...).
QString StateClassName(AppState state);

// Every state, in declaration order.
std::vector<AppState> const& AllAppStates();

struct StateDecision {
    std::optional<AppState> successor;  // none: the machine's own rules apply
    std::vector<Notification> posts;    // what the state posts, in order
};

// What `state` does with `event` (with `userInfo` when it came with one).
StateDecision ProcessEvent(AppState state, QString const& event, std::optional<QVariantMap> const& userInfo);

// What `state` posts when entered through `event` (with `userInfo` when it came with one).
// `freeAuthEnabled` is the "always accept free-network terms" setting.
std::vector<Notification> EntryPosts(AppState state, QString const& event, std::optional<QVariantMap> const& userInfo,
                                     bool freeAuthEnabled);

}  // namespace SkyletApp
