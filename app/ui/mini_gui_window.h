#pragma once
// The mini window itself: frameless, on top, translucent, a white rounded card with a caption
// strip at the top. A drag that starts on the caption strip moves it (never above the top of the
// screen's available area); a drag that starts below does nothing. The controller hears presses
// (stop the fade-out), releases (start it again) and moves (store the frame).
//
// Threads: GUI thread only.

#include <QLabel>
#include <QPoint>
#include <QWidget>

#include <functional>

namespace SkyletApp::Ui {

class MiniGuiWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 104;
    static constexpr int kCaptionHeight = 22;

    explicit MiniGuiWindow(QWidget* parent = nullptr);

    QLabel* captionImage() const { return captionImage_; }
    bool isDragging() const { return dragging_; }

    // Where a drag to `globalPos` puts the window's top-left corner (clamped at the top of `area`).
    QPoint dragTarget(QPoint const& globalPos, QRect const& area) const;

    std::function<void()> onMouseDown;
    std::function<void()> onMouseUp;
    std::function<void()> onMoved;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* captionImage_;
    QPoint initialLocation_;  // where the drag started, in window coordinates
    bool dragging_ = false;
};

}  // namespace SkyletApp::Ui
