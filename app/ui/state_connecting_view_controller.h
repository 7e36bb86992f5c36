#pragma once
// The screen shown while a connect attempt runs: the network being joined and a line of action
// text that changes every ten seconds (Timings().connectingMessageMs) to show work goes on, with
// Cancel. It listens for the connecting notice itself: each one names the network, restarts the
// period (one timer at most) and enables Cancel; the texts go on from where they stopped. The
// notice comes before the association, when the engine may not know the network yet: until the
// screen is left it watches the associated network's name (Timings().connectingNameMs) and shows
// a new one as it comes.
//
// Threads: GUI thread only; the connecting notice may come on any thread and is handed over.

#include <QStringList>

#include <cstdint>

#include "ui/network_name_watch.h"
#include "ui/screen_fields.h"

class QTimer;

namespace SkyletApp::Ui {

class State_Connecting_ViewController : public ScreenBase {
    Q_OBJECT
public:
    explicit State_Connecting_ViewController(ScreenServices services);
    ~State_Connecting_ViewController() override;

    void networkConnecting(QVariantMap const& userInfo);
    void updateMessage();
    void pressCancel();
    void leaveView() override;
    // Ends the name watch (before the engine stops).
    void stopNameWatch();

    QLabel* fieldHeading1() const { return frame_.heading1; }
    QLabel* fieldHeadingDesc() const { return frame_.heading1Desc; }
    QLabel* fieldHeading2() const { return frame_.heading2; }
    QLabel* fieldActionText() const { return frame_.actionText; }
    TamselButton* btnCancel() const { return btnCancel_; }
    QTimer* messageTimer() const { return messageTimer_; }
    bool isWatchingName() const { return nameWatch_.isRunning(); }
    uint32_t currMsgIdx() const { return currMsgIdx_; }

private:
    void stopTimer();

    StatusFrame frame_;
    TamselButton* btnCancel_;
    QStringList messages_;
    uint32_t currMsgIdx_ = 0;  // the next text; never reset, so a new attempt resumes
    QTimer* messageTimer_ = nullptr;
    NotificationCenter::Token connectingToken_;
    NetworkNameWatch nameWatch_;
};

}  // namespace SkyletApp::Ui
