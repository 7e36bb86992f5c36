/*
 * Switches the application's screens in answer to state-machine events, slides the menu in and
 * out, and shows the engine's on-ask prompts. An event in the route table reaches route() on the
 * GUI thread, which prepares the target screen through its hook and then calls displayStateView.
 * Menu buttons only post events and close the menu; any screen change comes back as an event. An
 * on-ask call takes another path: it queues a prompt, and its thread waits on a shared hand-over
 * until that is answered. Pages and controllers are matched by tab index, so both must exist
 * before events are observed.
 */
#include "ui/main_container_view_controller.h"

#include <QCoreApplication>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QTimer>

#include "controller/app_events.h"
#include "controller/app_log.h"
#include "controller/gui_dispatch.h"
#include "ui/external_url.h"
#include "ui/gui_observer.h"
#include "ui/menu_view_controller.h"
#include "ui/on_ask_prompt.h"
#include "ui/operator_url.h"
#include "ui/screen_table.h"
#include "ui/state_connecting_view_controller.h"
#include "ui/state_view_base.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

namespace {
constexpr int kMenuWidth = MenuViewController::kWidth;
constexpr char kSecurityOfferSetting[] = "/client/hs2-security-offer/url/";
}  // namespace

// Each row becomes one observer. Several events may share a tab and differ only in the code passed
// to it: the help, agreement and contact events all lead to tab 14 with codes 0, 1, 2, 3 and 5.
std::vector<MainContainerViewController::Route> const& MainContainerViewController::Routes() {
    using namespace Events;
    static std::vector<Route> const routes = {
        {kNsOnline, 3, Hook::None, 0, false},
        {kNsTamselAvailable, 1, Hook::Refresh, 0, false},
        {kNsFreeAvailable, 2, Hook::Refresh, 0, false},
        {kNsWifiOff, 4, Hook::None, 0, false},
        {kNsNoWifiAvailable, 5, Hook::None, 0, false},
        {kMenuPopupFaq, 10, Hook::None, 0, false},
        {kNsConnecting, 11, Hook::None, 0, false},
        {kBmsMessaging, 6, Hook::UpdateLayout, 0, true},
        {kAccount, 9, Hook::Refresh, 0, false},
        {kEula, 13, Hook::None, 0, false},
        {kFreeTermsOfService, 12, Hook::Refresh, 0, false},
        {kHtmlViewerFaq, 14, Hook::RefreshCode, 0, false},
        {kHtmlViewerFreeHelp, 14, Hook::RefreshCode, 2, false},
        {kHtmlViewerAutoConnectHelp, 14, Hook::RefreshCode, 3, false},
        {kHtmlViewerCustomerAgreement, 14, Hook::RefreshCode, 1, false},
        {kDisplayBmsView, 6, Hook::None, 0, true},
        {kBmsBack, 1, Hook::Refresh, 0, false},
        {kCaptchaPrompt, 8, Hook::CaptchaInfo, 0, false},
        {kContactUs, 14, Hook::RefreshCode, 5, false},
        {kConnectGeneralFailure, 16, Hook::RefreshInfo, 0, false},
    };
    return routes;
}

MainContainerViewController::MainContainerViewController(StateMachine& machine, EngineBridge& bridge,
                                                         std::vector<ScreenSpec> const& screens, QWidget* parent)
    : QWidget(parent), machine_(machine), bridge_(bridge) {
    setObjectName(QStringLiteral("MainContainerViewController"));
    resize(StateViewBase::kWidth, StateViewBase::kHeight);

    mainContainerView_ = new QWidget(this);
    mainContainerView_->setObjectName(QStringLiteral("mainContainerView"));
    // The container is one menu width wider than the window and starts that far to the left, so
    // the menu is hidden and the screens sit at the window's x = 0. Moving the container to x = 0
    // shows the menu and pushes the screens right by the same amount.
    mainContainerView_->setGeometry(-kMenuWidth, 0, kMenuWidth + StateViewBase::kWidth, StateViewBase::kHeight);
    menu_ = new MenuViewController(machine_, bridge_, mainContainerView_);
    menu_->setGeometry(0, 0, kMenuWidth, StateViewBase::kHeight);
    stateViews_ = new QStackedWidget(mainContainerView_);
    stateViews_->setObjectName(QStringLiteral("stateViews"));
    stateViews_->setGeometry(kMenuWidth, 0, StateViewBase::kWidth, StateViewBase::kHeight);

    connect(menu_->btnWifi(), &QAbstractButton::clicked, this, [this] { pressMenuWifi(); });
    connect(menu_->btnSettings(), &QAbstractButton::clicked, this, [this] { pressMenuSettings(); });
    connect(menu_->btnFAQs(), &QAbstractButton::clicked, this, [this] { pressMenuFAQ(); });
    connect(menu_->btnSearch(), &QAbstractButton::clicked, this, [this] { pressMenuSearch(); });
    connect(menu_->btnSecureMe(), &QAbstractButton::clicked, this, [this] { pressMenuSecureMe(); });
    connect(menu_->btnLogOut(), &QAbstractButton::clicked, this, [this] { pressMenuLogout(); });

    menuTimer_ = new QTimer(this);
    menuTimer_->setSingleShot(true);
    connect(menuTimer_, &QTimer::timeout, this, [this] { closeMenu(); });
    slide_ = new QPropertyAnimation(mainContainerView_, "pos", this);

    // Screens come before event handlers because route() uses the controller it looks up without a
    // null check.
    initStateViews(screens);
    initEventHandlers();
    // Sets the first page directly, not through displayStateView, so no leaveView runs and the
    // previous index stays 0.
    stateViews_->setCurrentIndex(0);
    // An engine thread waiting in a prompt would hold up the engine's shutdown.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { abandonOnAskPrompts(); });
}

MainContainerViewController::~MainContainerViewController() {
    // Observers go first, so that no new notification is routed to a container whose screens are
    // being taken down.
    for (auto token : tokens_) machine_.removeObserver(token);
    abandonAsks_ = true;
    prompts_.clear();  // each answers its asker with the empty text
    // The pages go with the stacked widget; their controllers first, while the pages still exist.
    controllers_.clear();
}

// The list must be in index order from 0: pages are placed by spec.index but controllers by
// position. Given 1 and then 0, the pages would end up in order while controllers_ stayed
// reversed, and a tab would be paired with another tab's controller.
void MainContainerViewController::initStateViews(std::vector<ScreenSpec> const& screens) {
    for (ScreenSpec const& spec : screens) {
        std::unique_ptr<StateViewControllerBase> controller = spec.make();
        StateViewBase* view = controller->view();
        view->setGeometry(0, 0, StateViewBase::kWidth, StateViewBase::kHeight);
        stateViews_->insertWidget(spec.index, view);
        controllers_.push_back(std::move(controller));
    }
}

StateViewControllerBase* MainContainerViewController::getControllerFromIdx(int index) const {
    if (index < 0 || index >= int(controllers_.size())) return nullptr;
    return controllers_[size_t(index)].get();
}

int MainContainerViewController::currentIndex() const { return stateViews_->currentIndex(); }

bool MainContainerViewController::isMenuTimerActive() const { return menuTimer_->isActive(); }

void MainContainerViewController::initEventHandlers() {
    using namespace Events;
    for (Route const& r : Routes()) {
        // The lambda copies the row. r.waiting becomes waitUntilShown, which makes the poster wait
        // until route() has finished.
        tokens_.push_back(ObserveOnGui(
            machine_, r.event, this, [this, r](Notification const& n) { route(r, n); }, r.waiting));
    }
    // Handlers added here keep the default of not waiting, unlike the table's waiting rows.
    auto on = [this](char const* event, std::function<void(Notification const&)> handler) {
        tokens_.push_back(ObserveOnGui(machine_, event, this, std::move(handler)));
    };
    on(kAppMenuPressed, [this](Notification const&) { appMenuBtnPressed(); });
    on(kHtmlViewerBack, [this](Notification const&) { htmlViewerBack(); });
    on(kMenuPopupSecureMe, [this](Notification const&) { selectSecureMe(); });
    on(kBmsUrl, [this](Notification const& n) { displayBmsUrlView(n); });
    on(kBmsPopup, [this](Notification const& n) { displayBmsUrlView(n); });
    // This handler already runs on the GUI thread, so the call shows the prompt and returns at
    // once; response stays empty and is dropped.
    on(kFreeLoginOnAsk, [this](Notification const&) {
        QString response;
        freeLoginOnAskWithPrompt(QStringLiteral("Message"), 0, 10.0, &response);
    });
}

// The hook runs before the page is shown, and it runs even if the page is showing already. With
// tab 14 on screen, a second help event still passes its code, while displayStateView(14) returns
// early and keeps the previous index, so Back leads to the screen before the help and not to tab
// 14 itself.
void MainContainerViewController::route(Route const& r, Notification const& n) {
    StateViewControllerBase* screen = getControllerFromIdx(r.tab);
    QVariantMap const info = n.userInfo.value_or(QVariantMap());
    switch (r.hook) {
        case Hook::None:
            break;
        case Hook::Refresh:
            screen->refreshView();
            break;
        case Hook::RefreshCode:
            screen->refreshViewWithCode(r.code);
            break;
        case Hook::RefreshInfo:
            screen->refreshViewWithInfo(info);
            break;
        case Hook::UpdateLayout:
            screen->updateLayout(n);
            break;
        case Hook::CaptchaInfo:
            // The info is stored first so that the refresh after it can use it.
            screen->setUserInfo(info);
            screen->refreshView();
            break;
    }
    displayStateView(r.tab);
}

// A missing or non-web address leaves the current screen as it is. Otherwise the page is loaded
// before the switch, so a new address also loads when tab 7 is already showing.
void MainContainerViewController::displayBmsUrlView(Notification const& n) {
    QString const url = n.userInfo ? n.userInfo->value(QStringLiteral("url")).toString() : QString();
    if (url.isEmpty()) {
        SKYLET_LOG(QStringLiteral("BMS Messaging is missing button url."));
        return;
    }
    if (!IsWebUrl(QUrl(url))) {
        SKYLET_LOG(QStringLiteral("Operator page not shown: not an http or https address: %1").arg(url));
        return;
    }
    getControllerFromIdx(7)->loadHtml(url);
    displayStateView(7);
}

void MainContainerViewController::selectSecureMe() {
    std::optional<QString> const setting = bridge_.appSettingForKey(QString::fromLatin1(kSecurityOfferSetting));
    // A missing or blank setting falls back to the built-in page. A setting that is not a web
    // address does not: OpenExternalUrl logs it and opens nothing.
    QUrl const url = setting && !setting->trimmed().isEmpty() ? QUrl(setting->trimmed()) : BuiltInSecurityOfferUrl();
    OpenExternalUrl(url);
}

void MainContainerViewController::displayStateView(int index) {
    if (index < 0 || index >= stateViews_->count()) return;
    int const current = stateViews_->currentIndex();
    if (current == index) return;
    if (current >= 0) getControllerFromIdx(current)->leaveView();
    // Only one step is remembered. Going from 1 to 14 stores 1; going back shows 1 and stores 14,
    // so a second htmlViewerBack() returns to 14.
    prevStateView_ = current >= 0 ? current : 0;
    stateViews_->setCurrentIndex(index);
    closeMenu();
}

// Moves the container only; callers keep isMenuVisible_ and the timer in step with it.
void MainContainerViewController::moveMenu(bool open) {
    QPoint const target(open ? 0 : -kMenuWidth, 0);
    slide_->stop();
    // Without a slide time, or while the window is hidden, the container jumps straight to its
    // target.
    if (Timings().menuSlideMs <= 0 || !isVisible()) {
        mainContainerView_->move(target);
        return;
    }
    slide_->setDuration(Timings().menuSlideMs);
    // Starts from where the container is now, so a menu reversed halfway through its slide turns
    // round there without a jump.
    slide_->setStartValue(mainContainerView_->pos());
    slide_->setEndValue(target);
    slide_->start();
}

void MainContainerViewController::appMenuBtnPressed() {
    if (isMenuVisible_) {
        menuTimer_->stop();
        moveMenu(false);
    } else {
        menu_->refreshLayout();
        menuTimer_->start(Timings().menuAutoCloseMs);
        moveMenu(true);
    }
    // The flag tells where the menu is heading, not whether the slide has ended, so a second press
    // during the opening slide closes it.
    isMenuVisible_ = !isMenuVisible_;
}

// May be called when the menu is already closed, as happens when a menu button and the screen
// change it causes both close it; the second call only stops the timer.
void MainContainerViewController::closeMenu() {
    menuTimer_->stop();
    if (!isMenuVisible_) return;
    isMenuVisible_ = false;
    moveMenu(false);
}

namespace {

// Answers empty unless disarmed: a prompt that never got to the GUI thread (the application
// quitting drops queued work) still releases its asker.
struct OnAskGuard {
    std::shared_ptr<OnAskHandOver> handOver;
    bool armed = true;
    // Runs when the last shared reference goes, whether the queued block has run, returned early
    // or been dropped without running.
    ~OnAskGuard() {
        if (armed) handOver->answer(std::string());
    }
};

}  // namespace

// The calling thread and the queued block share the hand-over and the guard. The block shows the
// prompt on the GUI thread; a caller on another thread sleeps in wait() until the prompt or the
// guard answers. An empty response can thus mean a cancelled, timed-out or abandoned prompt, and
// the return value does not tell them apart.
int MainContainerViewController::freeLoginOnAskWithPrompt(QString const& prompt, int buttonCode,
                                                          double timeoutSeconds, QString* response) {
    if (response != nullptr) response->clear();
    if (abandonAsks_.load()) return 0;
    auto handOver = std::make_shared<OnAskHandOver>();
    auto guard = std::make_shared<OnAskGuard>();
    guard->handOver = handOver;
    QPointer<MainContainerViewController> self(this);
    bool const onGui = isGuiThread();
    performBlock([self, guard, prompt, buttonCode, timeoutSeconds] {
        // Returning here leaves the guard armed, so the asker is released with the empty text.
        if (!self || self->abandonAsks_.load()) return;
        self->showOnAskPrompt(prompt, buttonCode, timeoutSeconds, guard->handOver);
        // Disarmed only once the prompt has taken over the hand-over; from here on the prompt has
        // to give the answer.
        guard->armed = false;
    });
    // Leaves the queued block as the guard's only holder. If this thread kept its reference while
    // waiting below, a dropped block could not trigger the guard and the wait would not end.
    guard.reset();
    // The debug path on the GUI thread cannot wait for a prompt its own thread has to run.
    if (onGui) return 0;
    std::string const answer = handOver->wait();
    if (response != nullptr) *response = QString::fromStdString(answer);
    return 0;
}

void MainContainerViewController::showOnAskPrompt(QString const& prompt, int buttonCode, double timeoutSeconds,
                                                  std::shared_ptr<OnAskHandOver> const& handOver) {
    auto screen = std::make_unique<State_FreeLogin_OnAsk_ViewController>();
    State_FreeLogin_OnAsk_ViewController* raw = screen.get();
    raw->setTimeout(timeoutSeconds);
    raw->setButtonType(buttonCode);
    raw->setPrompt(prompt);
    // Destroying the prompt inside its own signal would delete the object still emitting it. The
    // delayed step only compares raw with the stored pointers, so it does nothing if the prompt
    // has already been removed.
    connect(raw, &State_FreeLogin_OnAsk_ViewController::finished, this, [this, raw] {
        // Dropped once its own signal has returned.
        QTimer::singleShot(0, this, [this, raw] {
            for (auto it = prompts_.begin(); it != prompts_.end(); ++it) {
                if (it->get() == raw) {
                    prompts_.erase(it);
                    break;
                }
            }
        });
    });
    // Stored before it is shown, so the container owns the prompt and abandonOnAskPrompts can
    // reach it. raw stays valid because moving the unique_ptr does not move the screen.
    prompts_.push_back(std::move(screen));
    raw->showOnAskView(this, handOver);
}

void MainContainerViewController::abandonOnAskPrompts() {
    // The flag is set before the prompts are ended: new asks then return at once, and a block
    // still in the queue sees it and shows nothing.
    abandonAsks_ = true;
    performBlock([self = QPointer<MainContainerViewController>(this)] {
        if (!self) return;
        // A prompt that finishes here is erased from prompts_ by a later timer event, so the
        // vector does not change during this loop.
        for (auto const& p : self->prompts_) p->abandon();
    });
}

void MainContainerViewController::stopEngineReaders() {
    for (auto const& controller : controllers_) {
        // Finds the screen by type and not by tab number, so it also works with a list of screens
        // that has no connecting screen.
        if (auto* connecting = qobject_cast<State_Connecting_ViewController*>(controller.get())) connecting->stopNameWatch();
    }
}

std::vector<State_FreeLogin_OnAsk_ViewController*> MainContainerViewController::onAskPrompts() const {
    std::vector<State_FreeLogin_OnAsk_ViewController*> showing;
    for (auto const& p : prompts_) {
        // A finished prompt stays in prompts_ until its delayed removal, so it is filtered out
        // here. The container keeps ownership of the returned pointers.
        if (p->isShowing()) showing.push_back(p.get());
    }
    return showing;
}

void MainContainerViewController::postEvent(char const* event) { machine_.postEvent(QString::fromLatin1(event)); }

// closeMenu() is called here as well as in displayStateView because an event need not change the
// screen: this one has no row in Routes(), and the target of another may be showing already.
void MainContainerViewController::pressMenuWifi() {
    postEvent(Events::kMenuPopupWifi);
    closeMenu();
}
void MainContainerViewController::pressMenuSettings() {
    postEvent(Events::kAccount);
    closeMenu();
}
void MainContainerViewController::pressMenuFAQ() {
    postEvent(Events::kMenuPopupFaq);
    closeMenu();
}
void MainContainerViewController::pressMenuSearch() {
    postEvent(Events::kSearch);
    closeMenu();
}
// The handler for this event opens the browser and switches no page, so only the call here closes
// the menu.
void MainContainerViewController::pressMenuSecureMe() {
    postEvent(Events::kMenuPopupSecureMe);
    closeMenu();
}
void MainContainerViewController::pressMenuLogout() {
    postEvent(Events::kLogOut);
    closeMenu();
}

}  // namespace SkyletApp::Ui
