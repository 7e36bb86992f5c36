/*
 * Draws a push button as one stretched picture with its title on top, or as a plain flat button
 * while there is no picture to show. The enter and leave handlers only flip a flag and ask for a
 * repaint; painting reads the flag to pick the picture. Both colour setters go back through
 * setTitle with the current text, so a new colour also reaches a title that is already set.
 */
#include "ui/tamsel_button.h"

#include <QPainter>

#include "ui/button_text.h"

namespace SkyletApp::Ui {

TamselButton::TamselButton(QWidget* parent) : QPushButton(parent) { setFlat(true); }

void TamselButton::setTextColor(QColor const& color) {
    textColor_ = color;
    setTitle(text());
}

void TamselButton::setAlternateTextColor(QColor const& color) {
    alternateTextColor_ = color;
    setTitle(text());
}

void TamselButton::setTitle(QString const& title) {
    setText(title);
    if (textColor_) SetButtonTextColor(this, *textColor_);
    update();
}

std::optional<QColor> TamselButton::drawnTitleColor() const {
    if (isChecked() && alternateTextColor_) return alternateTextColor_;
    return textColor_;
}

void TamselButton::setImageWithName(QString const& name) {
    imageName_ = name;
    // An empty name gives a null pixmap, which paintEvent takes as having no picture.
    image_ = name.isEmpty() ? QPixmap() : QPixmap(QStringLiteral(":/images/%1.png").arg(name));
    update();
}

void TamselButton::setHoverImageWithName(QString const& name) {
    hoverImageName_ = name;
    hoverImage_ = name.isEmpty() ? QPixmap() : QPixmap(QStringLiteral(":/images/%1.png").arg(name));
}

void TamselButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    // Without a hover picture the flag stays down, so painting keeps the normal picture.
    if (hoverImage_.isNull()) return;
    hovering_ = true;
    update();
}

void TamselButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    if (!hovering_) return;  // nothing was swapped in
    hovering_ = false;
    update();
}

void TamselButton::paintEvent(QPaintEvent* event) {
    QPixmap const& picture = hovering_ ? hoverImage_ : image_;
    if (picture.isNull()) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), picture);
    // The base class does not paint on this path, so the title has to be drawn here.
    if (text().isEmpty()) return;
    painter.setFont(font());
    painter.setPen(drawnTitleColor().value_or(palette().color(QPalette::ButtonText)));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());  // "&&" is one "&", as on a plain button
}

RedButton::RedButton(QWidget* parent) : TamselButton(parent) {
    setImageWithName(QStringLiteral("redbutton"));
    setTextColor(Qt::white);
}

}  // namespace SkyletApp::Ui
