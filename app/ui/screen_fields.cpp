/*
 * Makes the labels, pictures and buttons the screens share, as children of the screen's root view,
 * and fills them with localised text. A screen makes its fields first and places them afterwards.
 * A refresh can then change the texts and lay the heading block out again on the same widgets.
 */
#include "ui/screen_fields.h"

#include <QPixmap>

#include "controller/localized.h"
#include "ui/state_view_base.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

QString Text(char const* key) { return Localized::string(QString::fromLatin1(key)); }

QString FormatText(char const* key, QString const& value) {
    // One substitution only: a second .arg would read "%1" inside the value as a marker.
    return Text(key).arg(value);
}

bool IsServerDisabled(EngineBridge& bridge, char const* key) {
    // The match is exact and case-sensitive, so any other value, an empty one included, leaves the
    // feature enabled.
    return bridge.appSettingForKey(QString::fromLatin1(key)) == QStringLiteral("Disable");
}

void SetButtonTitle(QAbstractButton* button, QString const& title) {
    QString escaped = title;
    // Qt draws "&&" as a single "&", so "A & B" is passed on as "A && B".
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (auto* tamsel = qobject_cast<TamselButton*>(button)) {
        tamsel->setTitle(escaped);
    } else {
        button->setText(escaped);
    }
}

ScreenBase::ScreenBase(QString const& className, StateViewBase* view, ScreenServices services)
    : StateViewControllerBase(className, view), services_(std::move(services)) {}

QLabel* ScreenBase::makeField(char const* objectName) {
    auto* field = new QLabel(view());
    field->setObjectName(QString::fromLatin1(objectName));
    // A QLabel otherwise guesses the format from its content, and a network named "<b>x</b>" would
    // be drawn as markup.
    field->setTextFormat(Qt::PlainText);
    field->setAlignment(Qt::AlignCenter);
    field->setWordWrap(true);
    return field;
}

QLabel* ScreenBase::makeImage(char const* objectName, char const* imageName) {
    auto* image = new QLabel(view());
    image->setObjectName(QString::fromLatin1(objectName));
    image->setAlignment(Qt::AlignCenter);
    image->setPixmap(QPixmap(QStringLiteral(":/images/%1.png").arg(QString::fromLatin1(imageName))));
    return image;
}

// The rectangle is measured from the bottom edge: it covers 180 to 350, which leaves 15 to the
// heading and 50 to the action text. FlipFrame turns it into Qt's top-down coordinates.
void ScreenBase::layoutImage(QLabel* image) {
    // Between heading 2 (from 365 up) and the action text (up to 130).
    image->setGeometry(FlipFrame(QRectF((StateViewBase::kWidth - 160) / 2.0, 180, 160, 170), StateViewBase::kHeight));
}

// The line under heading 1 and the action text come back empty, and the caller fills them.
StatusFrame ScreenBase::makeStatusFrame(char const* imageName, char const* heading1Key, char const* heading2Key,
                                        char const* descName) {
    StatusFrame frame;
    frame.heading1 = makeField("fieldHeading1");
    frame.heading1Desc = makeField(descName);
    frame.heading2 = makeField("fieldHeading2");
    frame.actionText = makeField("fieldActionText");
    frame.image = makeImage("image", imageName);
    frame.heading1->setText(Text(heading1Key));
    frame.heading2->setText(Text(heading2Key));
    view()->initLayoutHeader1WithDesc(frame.heading1, frame.heading1Desc);
    view()->initLayoutHeader2(frame.heading2);
    layoutImage(frame.image);
    return frame;
}

TamselButton* ScreenBase::makeButton(char const* objectName, std::function<void()> onClick) {
    auto* button = new RedButton(view());
    button->setObjectName(QString::fromLatin1(objectName));
    button->setCursor(Qt::PointingHandCursor);
    // With the screen as context object the connection ends when the screen is destroyed, so a
    // callback that captured it cannot run afterwards. An empty `onClick` would throw on the first
    // press.
    QObject::connect(button, &QAbstractButton::clicked, this, [onClick] { onClick(); });
    return button;
}

void ScreenBase::layoutHeadingWithName(QLabel* title, QLabel* description, char const* fmtKey, QString const& name) {
    if (name.isEmpty()) {
        description->setText(QString());
        // The title-only layout is not given the description, so a line left from an earlier name
        // has to be hidden here. The show() at the end undoes this once a name is back.
        description->hide();
        view()->initLayoutHeader1Only(title);
        return;
    }
    description->setText(FormatText(fmtKey, name));
    view()->initLayoutHeader1WithDesc(title, description);
    description->show();
}

void ScreenBase::post(char const* event) { services_.machine->postEvent(QString::fromLatin1(event)); }

QString ScreenBase::currentSsid() { return services_.bridge->supportInfo().ssid; }

QString ScreenBase::offeredSsid() {
    QString const offered = services_.bridge->offeredNetworkName();
    return offered.isEmpty() ? currentSsid() : offered;
}

}  // namespace SkyletApp::Ui
