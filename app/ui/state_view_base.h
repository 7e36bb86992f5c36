#pragma once
// The root view of every screen: always 392 x 492, it draws a message area over a large area (or
// one full framed area) and places a screen's standard fields and buttons.
//
// The two areas do not overlap; the standard fields lie inside them with a margin, and a text too
// wide for its field is drawn smaller (down to a floor) before it wraps.
//
// Geometry is given from the bottom-left (FlipFrame turns it into Qt's). Threads: GUI thread only.

#include <QRectF>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace SkyletApp::Ui {

class StateViewControllerBase;

class StateViewBase : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 392;
    static constexpr int kHeight = 492;
    // The room kept between an area's border and the texts placed in it.
    static constexpr int kCardMargin = 10;

    // Keeps the origin of `frame`; the size is always 392 x 492.
    explicit StateViewBase(QRect const& frame = QRect(), QWidget* parent = nullptr);

    bool drawFullRect() const { return drawFullRect_; }
    void setDrawFullRect(bool on) {
        drawFullRect_ = on;
        update();
    }
    StateViewControllerBase* stateViewController() const { return controller_; }
    void setStateViewController(StateViewControllerBase* controller) { controller_ = controller; }

    // Areas, bottom-left based, in the view's own coordinates.
    QRectF getMessageRect() const;
    QRectF getLargeAreaRect() const;
    QRectF getFullAreaRect() const;

    // Standard fields. `description` may be null: the title alone, lower.
    void initLayoutHeader1WithDesc(QLabel* title, QLabel* description);
    void initLayoutHeader1Only(QLabel* title);
    void initLayoutHeader1(QLabel* title);
    void initLayoutHeader1Desc(QLabel* description);
    void initLayoutHeader2(QLabel* field);
    void initLayoutActionText(QLabel* field);
    void initLayoutButton(QAbstractButton* button);
    void initLayoutButtons(QAbstractButton* first, QAbstractButton* second);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void place(QWidget* widget, QRectF const& bottomLeftFrame);

    bool drawFullRect_ = false;
    StateViewControllerBase* controller_ = nullptr;  // not owned
};

}  // namespace SkyletApp::Ui
