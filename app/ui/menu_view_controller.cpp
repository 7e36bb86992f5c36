/*
 * Builds a fixed column of menu buttons and keeps the last two in step with network events.
 * addButton() fills buttonArray_ in creation order, which is also the order from top to bottom.
 * The event handlers only switch visibility through setLastTwo(); positions change when
 * refreshLayout() next runs, so it has to follow a visibility change before the menu is seen.
 */
#include "ui/menu_view_controller.h"

#include <QPainter>

#include "controller/app_events.h"
#include "controller/localized.h"
#include "ui/gui_observer.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

MenuViewController::MenuViewController(StateMachine& machine, EngineBridge& bridge, QWidget* parent)
    : QWidget(parent), machine_(machine), bridge_(bridge) {
    setObjectName(QStringLiteral("menuView"));
    resize(kWidth, 492);
    btnWifi_ = addButton("btnWifi", "APP_MENU_HOME");
    btnSettings_ = addButton("btnSettings", "APP_MENU_SETTINGS");
    btnFAQs_ = addButton("btnFAQs", "APP_MENU_FAQ");
    btnSearch_ = addButton("btnSearch", "APP_MENU_SEARCH");
    btnSecureMe_ = addButton("btnSecureMe", "APP_MENU_SECURE_ME");
    btnLogOut_ = addButton("btnLogOut", "APP_MENU_LOG_OUT");
    btnSecureMe_->setHidden(true);
    btnLogOut_->setHidden(true);

    using namespace Events;
    // The bridge is asked when the event is handled, not when the observer is registered, so the
    // log-out button follows the association at that moment.
    observe(kNsOnline, [this] { setLastTwo(true, bridge_.isAssociatedToTamselHotspot()); });
    observe(kLoginTamselSuccess, [this] { setLastTwo(true, true); });
    for (char const* e : {kNsTamselAvailable, kNsFreeAvailable, kNsWifiOff, kNsUnknown, kDisconnectComplete}) {
        observe(e, [this] { setLastTwo(false, false); });
    }
    refreshLayout();
}

MenuViewController::~MenuViewController() {
    // The handlers capture this, so they are removed before the object goes; machine_ must
    // therefore outlive the menu.
    for (auto token : tokens_) machine_.removeObserver(token);
}

TamselButton* MenuViewController::addButton(char const* objectName, char const* textKey) {
    // The menu owns the button as its Qt parent; buttonArray_ and the btn members only point to
    // it.
    auto* button = new TamselButton(this);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setGeometry(10, 0, kWidth - 20, kButtonHeight);
    button->setFont(StyleFont(QStringLiteral("Lucida Grande"), 13));
    button->setTextColor(Qt::white);
    button->setTitle(Localized::string(QString::fromLatin1(textKey)));
    button->setStyleSheet(QStringLiteral("text-align: left; border: none; color: white;"));
    button->setCursor(Qt::PointingHandCursor);
    buttonArray_.push_back(button);
    return button;
}

void MenuViewController::observe(char const* event, std::function<void()> onGui) {
    tokens_.push_back(ObserveOnGui(machine_, event, this, std::move(onGui)));
}

void MenuViewController::setLastTwo(bool secureMe, bool logOut) {
    btnSecureMe_->setHidden(!secureMe);
    btnLogOut_->setHidden(!logOut);
}

void MenuViewController::refreshLayout() {
    int y = height() - 10;  // bottom-left based, like the designs
    for (TamselButton* button : buttonArray_) {
        if (button->isHidden()) continue;
        // y counts up from the bottom edge and moveTop() needs a distance from the top. At height
        // 492 the first visible button gets y = 450 and top 492 - 450 - 28 = 14, the next y = 418
        // and top 46, which leaves 4 pixels between them.
        y -= 32;
        QRect g = button->geometry();
        g.moveTop(height() - y - g.height());
        button->setGeometry(g);
        button->setTextColor(Qt::white);
    }
}

void MenuViewController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

}  // namespace SkyletApp::Ui
