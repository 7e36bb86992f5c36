#pragma once
// The small modal window shown while a long operation runs in the background: a title, one line
// of message, an indeterminate progress bar and a Cancel button, built in code.
//
// It is modal to its owner window only (the main window the operation was started from), never
// to the whole application: the tray menu stays open to the user, so Quit is reachable however
// long the operation waits on a server. A modal run that ends neither by finish() nor by Cancel
// (the application quits under it) counts as Cancel, so the owner stops the operation.
//
// Threads: the window lives on the GUI thread; userCancelled() may be read from any thread (the
// background work polls it).

#include <QObject>
#include <QPointer>
#include <QString>

#include <QDialog>

#include <atomic>

namespace SkyletApp {

class ProgressWindowController : public QObject {
    Q_OBJECT
public:
    ProgressWindowController() = default;
    ~ProgressWindowController() override;

    // Builds a new window (420 × 150) with the texts and clears the cancelled flag. `owner` is
    // the window it blocks while it runs modally (null: none).
    ProgressWindowController& setTitleAndMessage(QString const& title, QString const& message,
                                                 QWidget* owner = nullptr);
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
    // The last modal run ended under the application's quit (neither finish() nor Cancel).
    bool endedByQuit() const { return endedByQuit_; }
    bool isVisible() const;
    QDialog* window() const { return dialog_; }

private:
    // Owned here unless its owner window was deleted first (which deletes it as its child).
    QPointer<QDialog> dialog_;
    std::atomic<bool> cancelled_{false};
    bool ended_ = false;  // finish() or Cancel before the modal loop ran
    bool endedByQuit_ = false;
};

}  // namespace SkyletApp
