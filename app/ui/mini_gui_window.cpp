/*
 * Paints a rounded card on a see-through window and lets the user drag it by its top strip. A
 * press records the grab point and decides whether a drag begins, moves then place the window
 * through dragTarget(), and a release ends the drag. The three callbacks are optional and tell the
 * owner about presses, moves and releases.
 */
#include "ui/mini_gui_window.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace SkyletApp::Ui {

MiniGuiWindow::MiniGuiWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("miniGuiWindow"));
    setAttribute(Qt::WA_TranslucentBackground);
    resize(kWidth, kHeight);
    captionImage_ = new QLabel(this);
    captionImage_->setObjectName(QStringLiteral("captionImage"));
    captionImage_->setGeometry(1, 1, kWidth - 2, kCaptionHeight);
    captionImage_->setPixmap(QPixmap(QStringLiteral(":/images/MiniGuiCaption.png")));
    captionImage_->setScaledContents(true);
    // Presses on the picture go to the window itself, which handles the drag.
    captionImage_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MiniGuiWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    // The card ends 5 pixels early: at height 104 its bottom edge is at 98.25, and the strip below
    // stays transparent.
    r.setHeight(r.height() - 5);
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    painter.fillPath(path, Qt::white);
    painter.setPen(QColor(160, 160, 160));
    painter.drawPath(path);
}

void MiniGuiWindow::mousePressEvent(QMouseEvent* event) {
    if (onMouseDown) onMouseDown();
    initialLocation_ = event->position().toPoint();
    // Only rows 0 to 21 start a drag, but onMouseDown has already run for a press at any height.
    dragging_ = initialLocation_.y() >= 0 && initialLocation_.y() < captionImage_->height();
}

QPoint MiniGuiWindow::dragTarget(QPoint const& globalPos, QRect const& area) const {
    // Keeps the grabbed point under the cursor. A press at (50, 10) dragged to global (400, 5)
    // gives (350, -5); with an area top of 25 that becomes (350, 25). The other three sides are
    // not limited.
    QPoint target = globalPos - initialLocation_;
    if (target.y() < area.top()) target.setY(area.top());
    return target;
}

void MiniGuiWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect const area = screen ? screen->availableGeometry() : QRect();
    move(dragTarget(event->globalPosition().toPoint(), area));
    if (onMoved) onMoved();
}

void MiniGuiWindow::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
    if (onMouseUp) onMouseUp();
}

}  // namespace SkyletApp::Ui
