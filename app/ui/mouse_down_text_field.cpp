/*
 * Shows a label as a link and passes presses on to a delegate, if one is set. The link look comes
 * from initLinkFieldWithText(), not from the constructor.
 */
#include "ui/mouse_down_text_field.h"

#include <QMouseEvent>

#include "ui/ui_style.h"

namespace SkyletApp::Ui {

QFont LinkFont() {
    QFont font = StyleFont(QStringLiteral("Lucida Grande"), 12);
    font.setUnderline(true);
    return font;
}

MouseDownTextField::MouseDownTextField(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::ClickFocus);
}

void MouseDownTextField::initLinkFieldWithText(QString const& text) {
    setText(text);
    setFont(LinkFont());
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
}

void MouseDownTextField::mousePressEvent(QMouseEvent* event) {
    // Accepting the event keeps the press from reaching the parent widget, even without a
    // delegate.
    event->accept();
    if (delegate_ != nullptr) delegate_->mouseDownTextFieldClicked(this);
}

}  // namespace SkyletApp::Ui
