#pragma once
// The small modal window shown while a long operation runs in the background: a title, one line
// of message, an indeterminate progress bar and a Cancel button, built in code.
//
// Threads: the window lives on the GUI thread; userCancelled() may be read from any thread (the
// background work polls it).

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>

#include <QDialog>

namespace SkyletApp {

class ProgressWindowController : public QObject {
    Q_OBJECT
public:
    ProgressWindowController() = default;
    ~ProgressWindowController() override;

    // Builds a new window (420 × 150) with the texts and clears the cancelled flag.
    ProgressWindowController& setTitleAndMessage(QString const& title, QString const& message);
    // Centres and shows the window (not modal).
    void showWindow();
    // Shows the window and runs its modal loop until Cancel or finish(); returns at once when
    // the loop was ended before it started.
    void runModal();
    // Cancel: sets the flag and ends the modal loop (the owner closes the window).
    void clickCancel();
    // Ends the modal loop without cancelling (the background work is done).
    void finish();
    void close();

    bool userCancelled() const { return cancelled_; }
    bool isVisible() const;
    QDialog* window() const { return dialog_.get(); }

private:
    std::unique_ptr<QDialog> dialog_;
    std::atomic<bool> cancelled_{false};
    bool ended_ = false;  // finish() or Cancel before the modal loop ran
};

}  // namespace SkyletApp
