/*
 * Shows a code prompt over another widget and gives its outcome to a waiting thread.
 * showOnAskView() stores the hand-over, watches the top-level window and starts the timer.
 * Connect, Cancel, the time-out and abandon() then all meet in finish(), which answers, uncovers
 * the widget and emits finished(). A non-null handOver_ means that a question is open, and it is
 * what makes later endings do nothing.
 */
#include "ui/on_ask_prompt.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <cmath>
#include <limits>

#include "controller/localized.h"
#include "ui/heading_fit.h"
#include "ui/state_view_base.h"
#include "ui/tamsel_button.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

State_FreeLogin_OnAsk_ViewController::State_FreeLogin_OnAsk_ViewController()
    : StateViewControllerBase(QStringLiteral("State_FreeLogin_OnAsk_ViewController"), new StateViewBase()) {
    StateViewBase* v = view();
    v->setAttribute(Qt::WA_StyledBackground, true);
    v->setAutoFillBackground(true);

    fieldHeading1_ = new QLabel(Localized::string(QStringLiteral("ON_ASK_HEADING1")), v);
    fieldHeading1_->setObjectName(QStringLiteral("fieldHeading1"));
    fieldHeading1_->setTextFormat(Qt::PlainText);
    fieldHeading1_->setAlignment(Qt::AlignCenter);
    fieldHeading1_->setWordWrap(true);
    v->initLayoutHeader1WithDesc(fieldHeading1_, nullptr);
    FitHeading(fieldHeading1_);

    fieldCode_ = new QLineEdit(v);
    fieldCode_->setObjectName(QStringLiteral("fieldCode"));
    fieldCode_->setPlaceholderText(Localized::string(QStringLiteral("ON_ASK_CODE")));
    fieldCode_->setFont(StyleFont(QStringLiteral("Lucida Grande"), 15));
    fieldCode_->setGeometry(FlipFrame(QRectF(40, 240, StateViewBase::kWidth - 80, 32), StateViewBase::kHeight));

    auto* connectButton = new RedButton(v);
    connectButton->setObjectName(QStringLiteral("btnConnect"));
    connectButton->setTitle(Localized::string(QStringLiteral("ON_ASK_CONNECT")));
    auto* cancelButton = new RedButton(v);
    cancelButton->setObjectName(QStringLiteral("btnCancel"));
    cancelButton->setTitle(Localized::string(QStringLiteral("APPSTR_BUTTON_CANCEL")));
    v->initLayoutButtons(cancelButton, connectButton);
    btnConnect_ = connectButton;
    btnCancel_ = cancelButton;

    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { onAskTimeoutEvent(); });
    connect(btnConnect_, &QPushButton::clicked, this, [this] { onConnect(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { onCancel(); });
    connect(fieldCode_, &QLineEdit::returnPressed, this, [this] { onConnect(); });
}

State_FreeLogin_OnAsk_ViewController::~State_FreeLogin_OnAsk_ViewController() {
    // Answered directly and not through finish(), so no signal is emitted during destruction.
    // Without an answer the thread in wait() would block for good.
    if (handOver_) handOver_->answer(std::string());
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
}

// superView must not be null. A question still open gets an empty answer before the new one
// replaces it, and the timer starts over for the new one.
void State_FreeLogin_OnAsk_ViewController::showOnAskView(QWidget* superView, std::shared_ptr<OnAskHandOver> handOver) {
    if (handOver_) handOver_->answer(std::string());  // one question at a time per prompt
    handOver_ = std::move(handOver);
    superView_ = superView;
    response_.clear();
    fieldCode_->clear();
    StateViewBase* v = view();
    v->setParent(superView);
    v->setGeometry(0, 0, StateViewBase::kWidth, StateViewBase::kHeight);
    // setParent() hides a widget, so the view has to be shown again each time.
    v->show();
    v->raise();
    fieldCode_->setFocus();
    watchedWindow_ = superView->window();
    watchedWindow_->installEventFilter(this);

    // Whole seconds, as the engine gives them; a bad value falls back to the default.
    double seconds = std::isfinite(timeout_) && timeout_ >= 0 ? std::floor(timeout_) : 30.0;
    // A timeout_ of 12.7 counts as 12 seconds, which is 12000 ms if onAskSecondMs is 1000. NaN,
    // infinite and negative values give 30 seconds; 0 is accepted and ends the prompt as soon as
    // the event loop runs the timer.
    double const ms = seconds * Timings().onAskSecondMs;
    // QTimer takes an int, and converting a larger double to int is undefined. At 1000 ms a
    // second, 3000000 seconds would be 3000000000 ms and is cut to 2147483647.
    timer_->start(ms > double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(ms));
}

// The text is passed on as typed, so Connect with an empty field gives the same answer as Cancel.
void State_FreeLogin_OnAsk_ViewController::onConnect() { finish(fieldCode_->text()); }
void State_FreeLogin_OnAsk_ViewController::onCancel() { finish(QString()); }
void State_FreeLogin_OnAsk_ViewController::onAskTimeoutEvent() { finish(QString()); }
void State_FreeLogin_OnAsk_ViewController::abandon() { finish(QString()); }

void State_FreeLogin_OnAsk_ViewController::finish(QString const& answer) {
    timer_->stop();
    if (!handOver_) return;  // already ended: the first answer won
    response_ = answer;
    // Emptied before the answer goes out, so an ending that arrives during the steps below returns
    // at the check above. When finished() is emitted, isShowing() is already false and response()
    // is set, so a listener can read the result or open the next question.
    std::shared_ptr<OnAskHandOver> handOver = std::move(handOver_);
    handOver_.reset();
    handOver->answer(answer.toStdString());
    restoreView();
    Q_EMIT finished();
}

void State_FreeLogin_OnAsk_ViewController::restoreView() {
    // The window may already be gone, in which case the pointer is null and there is no filter to
    // remove.
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_.clear();
    view()->hide();
    // Back to the controller alone: the container's current page shows again.
    view()->setParent(nullptr);
    superView_.clear();
}

bool State_FreeLogin_OnAsk_ViewController::eventFilter(QObject* watched, QEvent* event) {
    // Closing a window can bring both Close and Hide. The first one ends the prompt and removes
    // this filter, and the handOver_ check guards against a second ending. The event still goes on
    // to the base class.
    if (watched == watchedWindow_ && (event->type() == QEvent::Close || event->type() == QEvent::Hide) && handOver_) {
        abandon();
    }
    return StateViewControllerBase::eventFilter(watched, event);
}

}  // namespace SkyletApp::Ui
