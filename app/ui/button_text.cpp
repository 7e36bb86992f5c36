/*
 * Keeps a title's colour and font name as dynamic properties on the button itself, so the getter
 * can tell what was set through here from what the palette merely supplies.
 */
#include "ui/button_text.h"

#include <QPalette>
#include <QVariant>

#include "ui/ui_style.h"

namespace SkyletApp::Ui {

namespace {
constexpr char kColorProperty[] = "skyletTextColor";
constexpr char kFontProperty[] = "skyletTextFont";
}  // namespace

std::optional<QColor> ButtonTextColor(QAbstractButton const* button) {
    QVariant const color = button->property(kColorProperty);
    if (color.isValid()) return color.value<QColor>();
    // A font without a colour means "none", although the palette would still name one, so this
    // test has to come before the palette is asked.
    if (button->property(kFontProperty).isValid()) return std::nullopt;
    return button->palette().color(QPalette::ButtonText);
}

void SetButtonTextColor(QAbstractButton* button, QColor const& color) {
    button->setProperty(kColorProperty, color);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::WindowText, color);
    button->setPalette(palette);
    button->update();
}

void SetButtonTextFont(QAbstractButton* button, QString const& designName, int size) {
    button->setProperty(kFontProperty, designName);
    button->setFont(StyleFont(designName, size));
}

}  // namespace SkyletApp::Ui
