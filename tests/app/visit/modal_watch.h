#pragma once
// Hands the first modal window that comes up to a test's step, however long the event that opens
// it takes to be handled: a step timed to a fixed moment finds nothing on a loaded machine and
// leaves the window up for the rest of the program. GUI thread only.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace SkyletAppTest {

class ModalWatch {
public:
    explicit ModalWatch(std::function<void(QWidget*)> step) : step_(std::move(step)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) return;
            timer_.stop();
            step_(modal);
        });
        timer_.start();
    }
    ModalWatch(ModalWatch const&) = delete;
    ModalWatch& operator=(ModalWatch const&) = delete;

private:
    std::function<void(QWidget*)> step_;
    QTimer timer_;
};

}  // namespace SkyletAppTest
