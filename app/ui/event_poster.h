#pragma once
// Where a screen's buttons post their events: the state machine's postEvent, or a poster a test
// gives to read the events before any state decides on them.
//
// Threads: GUI thread only.

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "controller/state_machine.h"

namespace SkyletApp::Ui {

using EventPoster = std::function<void(QString const& event, std::optional<QVariantMap> const& info)>;

inline void PostScreenEvent(StateMachine& machine, EventPoster const& poster, char const* event,
                            std::optional<QVariantMap> const& info = std::nullopt) {
    QString const name = QString::fromLatin1(event);
    if (poster) {
        poster(name, info);
    } else if (info) {
        machine.postEvent(name, *info);
    } else {
        machine.postEvent(name);
    }
}

}  // namespace SkyletApp::Ui
