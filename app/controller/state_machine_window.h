#pragma once
// The developers' state-machine window: shows the current state's name, follows every change,
// and forces any state from a list (without notifications, entry posts or a transition: the next
// event is judged against the forced state, the screens keep showing the old one until then).
// Its frame is kept under "StateMachineWindowRect".
//
// Threads: lives on the GUI thread; state changes may be announced on any thread and are moved to
// the GUI thread.

#include <QPointer>
#include <QWidget>

#include <vector>

#include "controller/app_states.h"

class QComboBox;
class QLabel;

namespace SkyletApp {

class Settings;
class StateMachine;

class StateMachineWindowController : public QWidget {
    Q_OBJECT
public:
    StateMachineWindowController(StateMachine& machine, Settings& settings, QWidget* parent = nullptr);

    // The states offered, in list order (every state but the connect failure).
    static std::vector<AppState> const& offeredStates();

    // Forces the state at `index` of the list.
    void selectedNewState(int index);
    // Shows the machine's current state and applies the stored frame.
    void refreshView();
    QString shownStateName() const;

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    StateMachine& machine_;
    Settings& settings_;
    QLabel* labelCurrState_ = nullptr;
    QComboBox* popupBtnStates_ = nullptr;
    QPointer<StateMachineWindowController> self_;  // made on the GUI thread, copied to observers
};

// The developers' list of the engine results the bridge can report.
class TalEventWindowController : public QWidget {
    Q_OBJECT
public:
    explicit TalEventWindowController(QWidget* parent = nullptr);
    static QStringList const& eventTitles();
};

}  // namespace SkyletApp
