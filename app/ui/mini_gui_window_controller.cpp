/*
 * Drives the mini window: events set its message, showIfAllowed() decides whether it appears, and
 * fadeIn() and fadeOut() animate its opacity. Both fades share the single animation fade_, so each
 * stops and rewires it before use. fadeOutTimer_ is the countdown to the automatic fade-out; it
 * starts when a message is shown, pauses while the mouse is down on the window and starts afresh
 * on release. The window's frame is written to the settings at first placement and during drags.
 */
#include "ui/mini_gui_window_controller.h"

#include <QGuiApplication>
#include <QScreen>
#include <QToolButton>

#include "controller/app_events.h"
#include "controller/localized.h"
#include "ui/gui_observer.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

namespace {
constexpr char kFrameKey[] = "MiniGuiWindowRect";
constexpr char kForceShow[] = "Debug_ForceShow_MiniGui";
}  // namespace

MiniGuiWindowController::MiniGuiWindowController(StateMachine& machine, Settings& settings)
    : machine_(machine), settings_(settings), window_(std::make_unique<MiniGuiWindow>()) {
    MiniGuiWindow* w = window_.get();
    labelMessage_ = new QLabel(w);
    labelMessage_->setObjectName(QStringLiteral("labelMessage"));
    labelMessage_->setGeometry(16, MiniGuiWindow::kCaptionHeight + 4, MiniGuiWindow::kWidth - 32, 30);
    labelMessage_->setFont(StyleFont(QStringLiteral("Lucida Grande Bold"), 13));
    labelMessage_->setAlignment(Qt::AlignCenter);
    labelMessage_->setWordWrap(true);
    labelMessage2_ = new QLabel(w);
    labelMessage2_->setObjectName(QStringLiteral("labelMessage2"));
    // This label covers rows 26 to 90, where labelMessage_ (26 to 56) and the button (60 to 92)
    // also lie, so initMessageOnly() hides those two before it is shown.
    labelMessage2_->setGeometry(16, MiniGuiWindow::kCaptionHeight + 4, MiniGuiWindow::kWidth - 32, 64);
    labelMessage2_->setFont(StyleFont(QStringLiteral("Lucida Grande"), 13));
    labelMessage2_->setAlignment(Qt::AlignCenter);
    labelMessage2_->setWordWrap(true);
    labelMessage2_->hide();
    actionButton_ = new RedButton(w);
    actionButton_->setObjectName(QStringLiteral("actionButton"));
    actionButton_->setGeometry(60, MiniGuiWindow::kCaptionHeight + 38, MiniGuiWindow::kWidth - 120, 32);
    actionButton_->setFont(StyleFont(QStringLiteral("Lucida Grande"), 13));
    actionButton_->hide();
    connect(actionButton_, &QAbstractButton::clicked, this, [this] { onConnectNow(); });

    auto* close = new QToolButton(w);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIcon(QIcon(QStringLiteral(":/images/MiniGuiClose.png")));
    close->setAutoRaise(true);
    close->setGeometry(5, 4, 14, 14);
    close->setIconSize(QSize(12, 12));
    connect(close, &QToolButton::clicked, this, [this] { fadeOut(); });
    closeButton_ = close;

    w->onMouseDown = [this] { fadeOutTimer_.stop(); };
    // A release starts the full period again, not the rest of the old one.
    w->onMouseUp = [this] { fadeOutTimer_.start(Timings().miniFadeOutMs); };
    w->onMoved = [this] { storeFrame(); };

    fadeOutTimer_.setSingleShot(true);
    connect(&fadeOutTimer_, &QTimer::timeout, this, [this] { fadeOut(); });
    fade_ = new QPropertyAnimation(w, "windowOpacity", this);

    using namespace Events;
    observe(kNsTamselAvailable, [this] {
        initMessage(QStringLiteral("MINIGUI_TITLE_TAMSEL_AVAILABLE"), QStringLiteral("MINIGUI_ACTION_GET_ONLINE"));
    });
    observe(kShowSkylet, [this] {
        if (window_->isVisible()) fadeOut();
    });
    observe(kContactUs, [this] { fadeOut(); });
    // Goes straight to fadeIn(), so the window appears even over a visible main window and no
    // countdown is started.
    observe(kForceShow, [this] { fadeIn(); });

    // Runs last because the default position needs the window's size and storing it needs
    // settings_.
    initMiniGui();
}

MiniGuiWindowController::~MiniGuiWindowController() {
    for (auto token : tokens_) machine_.removeObserver(token);
    // fade_ is a child of this object and is deleted after window_, so it is stopped while its
    // target still exists.
    fade_->stop();
}

void MiniGuiWindowController::observe(char const* event, std::function<void()> onGui) {
    tokens_.push_back(ObserveOnGui(machine_, event, this, std::move(onGui)));
}

void MiniGuiWindowController::initMiniGui() {
    window_->setWindowOpacity(0);
    QRectF const stored = settings_.rectForKey(QString::fromLatin1(kFrameKey));
    // A frame with zero width or height counts as not stored.
    if (stored.width() != 0 && stored.height() != 0) {
        window_->setGeometry(stored.toRect());
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect const area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Leaves 5 pixels at the right edge: with the fallback area of 1024 by 768 and a width of 300,
    // x is 1024 - 300 - 5 = 719 and y is 0.
    window_->move(area.x() + area.width() - window_->width() - 5, area.y());
    storeFrame();
}

void MiniGuiWindowController::storeFrame() {
    settings_.setRect(QRectF(window_->geometry()), QString::fromLatin1(kFrameKey));
}

void MiniGuiWindowController::initMessage(QString const& messageKey, QString const& buttonKey) {
    labelMessage_->setText(Localized::string(messageKey));
    labelMessage_->show();
    labelMessage2_->hide();
    if (!buttonKey.isEmpty()) {
        actionButton_->setTitle(Localized::string(buttonKey));
        actionButton_->setTextColor(Qt::white);
        actionButton_->show();
    }
    showIfAllowed();
}

void MiniGuiWindowController::initMessageOnly(QString const& messageKey) {
    labelMessage_->hide();
    labelMessage2_->setText(Localized::string(messageKey));
    labelMessage2_->show();
    actionButton_->hide();
    showIfAllowed();
}

void MiniGuiWindowController::showIfAllowed() {
    // mainGuiWindow_ turns null when that window is destroyed, and the mini window may then show.
    // The new text is already set when this returns early.
    if (mainGuiWindow_ && mainGuiWindow_->isVisible()) return;
    fadeIn();
    fadeOutTimer_.stop();
    fadeOutTimer_.start(Timings().miniFadeOutMs);
}

void MiniGuiWindowController::fadeIn() {
    fade_->stop();
    // Drops the finished handler of an interrupted fade-out; left connected, it would hide the
    // window at the end of this fade-in.
    fade_->disconnect(this);
    // fadeOut() leaves the opacity at 1, so it must be 0 before show() or the window would flash
    // up fully opaque.
    window_->setWindowOpacity(0);
    window_->show();
    window_->raise();
    window_->activateWindow();
    fade_->setDuration(Timings().miniFadeMs);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->start();
}

void MiniGuiWindowController::fadeOut() {
    fade_->stop();
    fade_->disconnect(this);
    fadeOutTimer_.stop();
    fade_->setDuration(Timings().miniFadeMs);
    // Starting from the current opacity lets a fade-out interrupt a fade-in, or another fade-out,
    // without a jump. Each call still takes the full duration.
    fade_->setStartValue(window_->windowOpacity());
    fade_->setEndValue(0.0);
    connect(fade_, &QPropertyAnimation::finished, this, [this] {
        // Hidden first, so that resetting the opacity is not seen.
        window_->hide();
        window_->setWindowOpacity(1);
    });
    fade_->start();
}

void MiniGuiWindowController::onConnectNow() {
    machine_.postEvent(QString::fromLatin1(Events::kShowSkylet));
    machine_.postEvent(QString::fromLatin1(Events::kTamselConnectNow));
    fadeOut();
}

}  // namespace SkyletApp::Ui
