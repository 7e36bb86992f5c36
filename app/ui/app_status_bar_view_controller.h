#pragma once
// The status strip at the bottom of the main window: an icon and one line of connection status
// that follow the network events (the text of the last event that changes it stays).
//
// Threads: construct and use on the GUI thread; events arrive on any thread and their work moves
// to the GUI thread.

#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <vector>

#include "controller/state_machine.h"

namespace SkyletApp::Ui {

class AppStatusBarViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;
    enum class Image { Active, Inactive, Spinner };

    explicit AppStatusBarViewController(StateMachine& machine, QWidget* parent = nullptr);
    ~AppStatusBarViewController() override;

    QLabel* connectStatusLabel() const { return label_; }
    QLabel* connectStatusImage() const { return image_; }
    Image imageKind() const { return imageKind_; }
    QColor labelColor() const;

    void initStatus();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setStatus(QString const* textKey, QColor const* color, Image image);
    void showImage(Image image);
    void spinnerTick();

    StateMachine& machine_;
    std::vector<NotificationCenter::Token> tokens_;
    QLabel* label_;
    QLabel* image_;
    Image imageKind_ = Image::Inactive;
    QPixmap active_;
    QPixmap inactive_;
    QPixmap spinner_;
    QTimer spinnerTimer_;
    int spinnerAngle_ = 0;
};

}  // namespace SkyletApp::Ui
