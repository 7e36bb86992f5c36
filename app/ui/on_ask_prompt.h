#pragma once
// The on-ask prompt: the engine asks the user for a code during a free-network login. The prompt
// covers the screen container until Connect (the typed code), Cancel, the time-out, the main
// window closing or the application quitting (each an empty answer) ends it; the first of these
// wins and hands the answer to the waiting engine thread (OnAskHandOver). Ending it uncovers the
// container, which shows whatever screen is current by then.
//
// The time-out is `timeout` seconds cut to whole seconds (30 unless the caller sets another),
// each second lasting Timings().onAskSecondMs.
//
// Threads: GUI thread only; the hand-over is the only thing another thread touches.

#include <QPointer>
#include <QString>

#include <memory>

#include "ui/on_ask_hand_over.h"
#include "ui/state_view_controller_base.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace SkyletApp::Ui {

class State_FreeLogin_OnAsk_ViewController : public StateViewControllerBase {
    Q_OBJECT
public:
    State_FreeLogin_OnAsk_ViewController();
    // A prompt still showing answers empty.
    ~State_FreeLogin_OnAsk_ViewController() override;

    double timeout() const { return timeout_; }
    void setTimeout(double seconds) { timeout_ = seconds; }
    int buttonType() const { return buttonType_; }
    void setButtonType(int type) { buttonType_ = type; }
    QString prompt() const { return prompt_; }
    void setPrompt(QString const& text) { prompt_ = text; }

    // Covers `superView` with the prompt and starts the time-out; the answer goes to `handOver`.
    void showOnAskView(QWidget* superView, std::shared_ptr<OnAskHandOver> handOver);
    bool isShowing() const { return handOver_ != nullptr; }
    // The answer once the prompt has ended.
    QString response() const { return response_; }

    void onConnect();
    void onCancel();
    void onAskTimeoutEvent();
    // Ends the prompt with an empty answer (window closed, application quitting).
    void abandon();

    QLabel* fieldHeading1() const { return fieldHeading1_; }
    QLineEdit* fieldCode() const { return fieldCode_; }
    QPushButton* btnConnect() const { return btnConnect_; }
    QPushButton* btnCancel() const { return btnCancel_; }
    QTimer* timer() const { return timer_; }

Q_SIGNALS:
    // The prompt has ended and uncovered the container.
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finish(QString const& answer);
    void restoreView();

    double timeout_ = 30.0;
    int buttonType_ = 0;
    QString prompt_;
    QString response_;
    std::shared_ptr<OnAskHandOver> handOver_;  // while showing
    QPointer<QWidget> superView_;
    QPointer<QWidget> watchedWindow_;
    QLabel* fieldHeading1_ = nullptr;
    QLineEdit* fieldCode_ = nullptr;
    QPushButton* btnConnect_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QTimer* timer_ = nullptr;
};

}  // namespace SkyletApp::Ui
