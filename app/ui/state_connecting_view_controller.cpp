/*
 * Shows connection progress, driven by one notice from the state machine. The constructor builds
 * the labels, Cancel and the list of action texts; each notice then reaches networkConnecting,
 * which fills in the heading and starts the name watch and a fresh timer. The timer steps through
 * the texts until leaveView stops both and puts the wording back for the next attempt.
 */
#include "ui/state_connecting_view_controller.h"

#include <QTimer>

#include "controller/app_events.h"
#include "ui/gui_observer.h"
#include "ui/state_view_base.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

namespace {
QString const kBlank = QStringLiteral(" ");
}

// The parameter is moved into the base, so everything after that, nameWatch_ included, has to read
// services_ instead.
State_Connecting_ViewController::State_Connecting_ViewController(ScreenServices services)
    : ScreenBase(QStringLiteral("State_Connecting_ViewController"), new StateViewBase(), std::move(services)),
      nameWatch_(services_.bridge) {
    frame_ = makeStatusFrame("CenterIcon-NotOnline", "CONNECTING_HEADING1", "CONNECTING_HEADING2", "fieldHeadingDesc");
    btnCancel_ = makeButton("btnCancel", [this] { pressCancel(); });
    view()->initLayoutActionText(frame_.actionText);
    frame_.actionText->setText(kBlank);
    SetButtonTitle(btnCancel_, Text("APPSTR_BUTTON_CANCEL"));
    view()->initLayoutButton(btnCancel_);
    // A notice without user info becomes an empty map, which gives networkConnecting an empty
    // name.
    connectingToken_ = ObserveOnGui(*services_.machine, Events::kNsConnecting, this, [this](Notification const& n) {
        networkConnecting(n.userInfo.value_or(QVariantMap()));
    });
    for (char const* key :
         {"CONNECTING_ACTION_TEXT_1", "CONNECTING_ACTION_TEXT_2", "CONNECTING_ACTION_TEXT_3", "CONNECTING_ACTION_TEXT_4"}) {
        messages_.append(Text(key));
    }
}

State_Connecting_ViewController::~State_Connecting_ViewController() {
    services_.machine->removeObserver(connectingToken_);
    nameWatch_.stop();
}

void State_Connecting_ViewController::networkConnecting(QVariantMap const& userInfo) {
    QString const name = userInfo.value(QStringLiteral("ssid")).toString();
    layoutHeadingWithName(frame_.heading1, frame_.heading1Desc, "CONNECTING_PROGRESS_FMT", name);
    nameWatch_.start(name, Timings().connectingNameMs, this, [this](QString const& associated) {
        layoutHeadingWithName(frame_.heading1, frame_.heading1Desc, "CONNECTING_PROGRESS_FMT", associated);
    });
    // Dropping the old timer first keeps repeated notices from leaving two timers that both
    // advance the index.
    stopTimer();
    messageTimer_ = new QTimer(this);
    messageTimer_->setInterval(Timings().connectingMessageMs);
    connect(messageTimer_, &QTimer::timeout, this, [this] { updateMessage(); });
    messageTimer_->start();
    btnCancel_->setEnabled(true);
}

void State_Connecting_ViewController::updateMessage() {
    // The check keeps an empty list from being indexed.
    if (currMsgIdx_ < uint32_t(messages_.size())) frame_.actionText->setText(messages_[int(currMsgIdx_)]);
    if (messages_.size() > 1) {
        // With four texts the index runs 0, 1, 2, 3 and then (3 + 1) % 4 = 0.
        currMsgIdx_ = (currMsgIdx_ + 1) % uint32_t(messages_.size());
    } else {
        stopTimer();
    }
}

void State_Connecting_ViewController::pressCancel() {
    frame_.heading2->setText(Text("CONNECTING_CANCELLING"));
    frame_.actionText->setText(QString());
    post(Events::kNsCancelConnect);
    btnCancel_->setEnabled(false);
}

void State_Connecting_ViewController::stopNameWatch() { nameWatch_.stop(); }

void State_Connecting_ViewController::leaveView() {
    nameWatch_.stop();
    stopTimer();
    // Undoes the cancelling text that pressCancel may have left here.
    frame_.heading2->setText(Text("CONNECTING_HEADING2"));
    frame_.actionText->setText(kBlank);
    btnCancel_->setEnabled(false);
}

void State_Connecting_ViewController::stopTimer() {
    if (messageTimer_ == nullptr) return;
    messageTimer_->stop();
    // updateMessage can get here from the timer's own timeout signal, so the deletion waits for
    // the event loop.
    messageTimer_->deleteLater();
    messageTimer_ = nullptr;
}

}  // namespace SkyletApp::Ui
