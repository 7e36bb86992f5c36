/*
 * Builds two developer windows. The first shows the state of a StateMachine and can force another:
 * a kStateDidChange notification is moved to the GUI thread and ends in refreshView(), which reads
 * the state again instead of carrying it along. Choosing a list entry goes through setState(),
 * which announces nothing, so that path refreshes the view itself. The window's place travels
 * through Settings, written on a move and read back on a refresh. The second window is a fixed
 * table of engine event titles with no link to the machine.
 */
#include "controller/state_machine_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMoveEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "controller/app_events.h"
#include "controller/app_log.h"
#include "controller/gui_dispatch.h"
#include "controller/settings.h"
#include "controller/state_machine.h"

namespace SkyletApp {

namespace {

// moveEvent() writes under this key and refreshView() reads it; both must use the same one or the
// window forgets its place.
constexpr char kWindowRectKey[] = "StateMachineWindowRect";

}  // namespace

// The combo box is filled in this order and selectedNewState() uses the row as an index into this
// list, so the box must not be sorted or given extra rows.
std::vector<AppState> const& StateMachineWindowController::offeredStates() {
    static std::vector<AppState> const states = {
        AppState::BMS,           AppState::BmsPopup,          AppState::BmsUrl,
        AppState::TamselWifiAvailable, AppState::Captcha,     AppState::Connected,
        AppState::Connecting,    AppState::Eula,              AppState::FreeLoginOnAsk,
        AppState::FreeTermsOfService, AppState::FreeWifiAvailable, AppState::HtmlViewer,
        AppState::Initialized,   AppState::NoWifiAvailable,   AppState::Offline,
        AppState::StartupFailed, AppState::Uninitialized,     AppState::WifiOff};
    return states;
}

StateMachineWindowController::StateMachineWindowController(StateMachine& machine, Settings& settings,
                                                           QWidget* parent)
    : QWidget(parent, Qt::Window), machine_(machine), settings_(settings), self_(this) {
    setWindowTitle(QStringLiteral("State Machine"));
    setObjectName(QStringLiteral("StateMachineWindowController"));
    auto* layout = new QVBoxLayout(this);
    auto* current = new QHBoxLayout();
    current->addWidget(new QLabel(QStringLiteral("Current state:"), this));
    labelCurrState_ = new QLabel(this);
    labelCurrState_->setObjectName(QStringLiteral("labelCurrState"));
    QFont bold = labelCurrState_->font();
    bold.setBold(true);
    labelCurrState_->setFont(bold);
    current->addWidget(labelCurrState_, 1);
    layout->addLayout(current);
    auto* force = new QHBoxLayout();
    force->addWidget(new QLabel(QStringLiteral("Force state:"), this));
    popupBtnStates_ = new QComboBox(this);
    popupBtnStates_->setObjectName(QStringLiteral("popupBtnStates"));
    for (AppState state : offeredStates()) popupBtnStates_->addItem(StateClassName(state));
    force->addWidget(popupBtnStates_, 1);
    layout->addLayout(force);
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
    layout->addWidget(refresh, 0, Qt::AlignRight);
    // `activated` fires on the user's choice, not on setCurrentIndex(). With `currentIndexChanged`
    // instead, refreshView() moving the selection would itself force a state.
    connect(popupBtnStates_, &QComboBox::activated, this, [this](int index) { selectedNewState(index); });
    connect(refresh, &QPushButton::clicked, this, [this] { refreshView(); });
    // Wide enough for the longest state name.
    setMinimumWidth(labelCurrState_->fontMetrics().horizontalAdvance(QStringLiteral("StateTamselWifiAvailable")) + 160);

    // A change may be announced on an engine thread: the view follows on the GUI thread.
    QPointer<StateMachineWindowController> const window = self_;
    // The observer holds a QPointer, not `this`: the window may be destroyed between the
    // notification and the moment the block runs. The pointer is therefore tested inside the
    // block, on the GUI thread where the window lives.
    machine_.addObserver(
        QString::fromLatin1(Events::kStateDidChange),
        [window](Notification const&) {
            performBlock([window] {
                if (window) window->refreshView();
            });
        },
        this);
    refreshView();
}

void StateMachineWindowController::selectedNewState(int index) {
    auto const& states = offeredStates();
    // A combo box uses -1 for no selection, and the size test keeps a call from elsewhere within
    // the list.
    if (index < 0 || size_t(index) >= states.size()) return;
    machine_.setState(states[size_t(index)]);
    // No notification follows a forced state, so without this call the label would keep the old
    // name.
    refreshView();
}

void StateMachineWindowController::refreshView() {
    QString const name = StateClassName(machine_.state());
    if (name.isEmpty()) SKYLET_LOG(QStringLiteral("NulL State Class!!!"));
    labelCurrState_->setText(name);
    // A state that is not offered, the connect failure, gives -1: the label names it while the
    // list stays on its earlier row.
    int const offered = popupBtnStates_->findText(name);
    if (offered >= 0) popupBtnStates_->setCurrentIndex(offered);
    QRectF const frame = settings_.rectForKey(QString::fromLatin1(kWindowRectKey));
    // A zero width or height means that no usable frame is stored, and the window stays where it
    // is. toRect() rounds the stored fractions to whole pixels.
    if (frame.width() != 0 && frame.height() != 0) setGeometry(frame.toRect());
}

QString StateMachineWindowController::shownStateName() const { return labelCurrState_->text(); }

void StateMachineWindowController::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Moves before the window is shown are not stored, so the placing done by the constructor's
    // refresh does not write to the settings. geometry() leaves out the window frame, which
    // matches setGeometry() on the way back.
    if (isVisible()) settings_.setRect(QRectF(geometry()), QString::fromLatin1(kWindowRectKey));
}

QStringList const& TalEventWindowController::eventTitles() {
    static QStringList const titles = {
        QStringLiteral("TAL Init Success"),
        QStringLiteral("TAL Init Failure"),
        QStringLiteral("TAL Network Status"),
        QStringLiteral("TAL Connect Tamsel Success"),
        QStringLiteral("TAL Connect Tamsel Failure"),
        QStringLiteral("TAL Connect Tamsel Probe Failure"),
        QStringLiteral("TAL Connect Free Success"),
        QStringLiteral("TAL Connect Free Failure"),
        QStringLiteral("TAL Connect Free Click Through User Input Required"),
        QStringLiteral("TAL Login Tamsel Success"),
        QStringLiteral("TAL Login Tamsel Failure"),
        QStringLiteral("TAL Disconnect Complete")};
    return titles;
}

TalEventWindowController::TalEventWindowController(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Engine Events"));
    setObjectName(QStringLiteral("TalEventWindowController"));
    auto* layout = new QVBoxLayout(this);
    // The row count comes from the title list, so a new title needs no change here. The table
    // takes ownership of the items it is given, and the layout's widgets belong to the window.
    auto* table = new QTableWidget(int(eventTitles().size()), 1, this);
    table->setObjectName(QStringLiteral("tableView"));
    table->setHorizontalHeaderLabels({QStringLiteral("Engine event")});
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int row = 0; row < eventTitles().size(); ++row) {
        table->setItem(row, 0, new QTableWidgetItem(eventTitles()[row]));
    }
    layout->addWidget(table);
    // Sending an event from here is not wired to anything.
    auto* send = new QPushButton(QStringLiteral("Send Event"), this);
    send->setEnabled(false);
    layout->addWidget(send, 0, Qt::AlignRight);
    resize(420, 470);
}

}  // namespace SkyletApp
