/*
 * Lays out and paints a screen's root view in coordinates measured from the bottom-left corner.
 * The three area functions define the frames, the paint handler draws either the single full area
 * or the two rounded ones, and the layout functions derive the heading frames from the message
 * area. Each frame passes through FlipFrame before it reaches Qt, so a larger y means higher on
 * the screen. Because the size is set once in the constructor, the fixed offsets below all assume
 * 392 x 492.
 */
#include "ui/state_view_base.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "controller/localized.h"
#include "ui/button_text.h"
#include "ui/heading_fit.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

StateViewBase::StateViewBase(QRect const& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame.x(), frame.y(), kWidth, kHeight);
    setObjectName(QStringLiteral("StateViewBase"));
}

// At 492 high this spans y 422 to 487, while the large area spans 7 to 419, which leaves 3 points
// between them.
QRectF StateViewBase::getMessageRect() const { return QRectF(4, height() - 70, width() - 5, 65); }
// The large area ends a few points below the message area instead of running under it: the
// message area's lower border stays visible and its text never sits on the large area's edge.
QRectF StateViewBase::getLargeAreaRect() const { return QRectF(4, 7, width() - 5, height() - 80); }
QRectF StateViewBase::getFullAreaRect() const { return QRectF(4, 4, width() - 4, height() - 10); }

void StateViewBase::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (drawFullRect_) {
        QRect const r = FlipFrame(getFullAreaRect(), height());
        painter.fillRect(r, Qt::white);
        painter.setPen(LightGrey());
        // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and
        // height, so the border is pulled in to stay on the filled area.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        return;
    }
    for (QRectF const& area : {getMessageRect(), getLargeAreaRect()}) {
        // The half-pixel inset puts the thin antialiased outline on pixel centres; without it the
        // line would smear over two pixels.
        QRectF const r = QRectF(FlipFrame(area, height())).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(r, 5, 5);
        painter.fillPath(path, Qt::white);
        painter.setPen(LightGrey());
        painter.drawPath(path);
    }
}

void StateViewBase::place(QWidget* widget, QRectF const& bottomLeftFrame) {
    widget->setGeometry(FlipFrame(bottomLeftFrame, height()));
}

void StateViewBase::initLayoutHeader1WithDesc(QLabel* title, QLabel* description) {
    if (description == nullptr) {
        initLayoutHeader1Only(title);
        return;
    }
    initLayoutHeader1(title);
    initLayoutHeader1Desc(description);
}

// The headings sit inside the message area with a margin on every side: the title alone is
// centred in it; with a description the title takes the upper line and the description the lower.
void StateViewBase::initLayoutHeader1Only(QLabel* title) {
    QRectF const m = getMessageRect();
    place(title, QRectF(m.x() + kCardMargin, m.y() + 4, m.width() - 2 * kCardMargin, m.height() - 8));
    title->setFont(StyleFont(QStringLiteral("Helvetica Bold"), 24));
    ShrinkToOneLine(title, 18);
}

void StateViewBase::initLayoutHeader1(QLabel* title) {
    QRectF const m = getMessageRect();
    // The title takes y 452 to 482 and the description 428 to 452, so the two lines touch without
    // overlapping. Change both offsets together.
    place(title, QRectF(m.x() + kCardMargin, m.y() + 30, m.width() - 2 * kCardMargin, 30));
    title->setFont(StyleFont(QStringLiteral("Helvetica Bold"), 24));
    ShrinkToOneLine(title, 18);
}

void StateViewBase::initLayoutHeader1Desc(QLabel* description) {
    QRectF const m = getMessageRect();
    place(description, QRectF(m.x() + kCardMargin, m.y() + 6, m.width() - 2 * kCardMargin, 24));
    description->setFont(StyleFont(QStringLiteral("Lucida Grande"), 13));
    ShrinkToOneLine(description, 10);
    QPalette palette = description->palette();
    palette.setColor(QPalette::WindowText, TextGrey());
    description->setPalette(palette);
}

// Spans y 365 to 405, just under the large area's upper edge at 419.
void StateViewBase::initLayoutHeader2(QLabel* field) {
    place(field, QRectF(kCardMargin + 4, 365, width() - 2 * (kCardMargin + 4), 40));
    field->setFont(StyleFont(QStringLiteral("Helvetica Bold"), 28));
    ShrinkToOneLine(field, 20);
    QPalette palette = field->palette();
    palette.setColor(QPalette::WindowText, HeaderRed());
    field->setPalette(palette);
}

// Spans y 80 to 130, which keeps it clear of the standard buttons at 20 to 70.
void StateViewBase::initLayoutActionText(QLabel* field) {
    place(field, QRectF(kCardMargin + 4, 80, width() - 2 * (kCardMargin + 4), 50));
    field->setFont(StyleFont(QStringLiteral("Lucida Grande"), 12));
    field->setText(Localized::string(QStringLiteral("CONNECTED_DID_YOU_KNOW")));
    field->setAlignment(Qt::AlignCenter);
    field->setWordWrap(true);
}

void StateViewBase::initLayoutButton(QAbstractButton* button) {
    place(button, QRectF(40, 20, width() - 80, 50));
    SetButtonTextFont(button, QStringLiteral("Lucida Grande"), 15);
    SetButtonTextColor(button, Qt::white);
}

void StateViewBase::initLayoutButtons(QAbstractButton* first, QAbstractButton* second) {
    // Two 25-point side margins and a 20-point gap leave (392 - 70) / 2 = 161 for each button: the
    // first covers x 25 to 186, the second 206 to 367.
    double const w = (width() - 50 - 20) * 0.5;
    place(first, QRectF(25, 20, w, 50));
    place(second, QRectF(w + 45, 20, w, 50));
    for (QAbstractButton* b : {first, second}) {
        SetButtonTextFont(b, QStringLiteral("Lucida Grande"), 15);
        SetButtonTextColor(b, Qt::white);
    }
}

}  // namespace SkyletApp::Ui
