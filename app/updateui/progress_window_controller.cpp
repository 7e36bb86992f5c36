#include "progress_window_controller.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "controller/localized.h"

namespace SkyletApp {
namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 150;

// Frames are given from the lower left of the content, as the window was first drawn.
QRect FromBottom(int x, int y, int w, int h) { return QRect(x, kHeight - y - h, w, h); }

}  // namespace

ProgressWindowController::~ProgressWindowController() { delete dialog_.data(); }

ProgressWindowController& ProgressWindowController::setTitleAndMessage(QString const& title, QString const& message,
                                                                       QWidget* owner) {
    delete dialog_.data();
    // A dialog with a parent stays a window of its own, modal to that parent's window alone.
    auto* dialog = new QDialog(owner);
    dialog->setWindowTitle(title);
    dialog->setFixedSize(kWidth, kHeight);
    dialog->setWindowModality(Qt::WindowModal);

    auto* text = new QLabel(message, dialog);
    text->setObjectName(QStringLiteral("message"));
    text->setGeometry(FromBottom(18, 113, 384, 17));
    text->setAlignment(Qt::AlignCenter);
    QFont font = text->font();
    font.setPixelSize(13);
    text->setFont(font);

    auto* bar = new QProgressBar(dialog);
    bar->setObjectName(QStringLiteral("progress"));
    bar->setGeometry(FromBottom(75, 71, 270, 22));
    bar->setRange(0, 0);  // indeterminate
    bar->setTextVisible(false);

    auto* cancel = new QPushButton(Localized::string(QStringLiteral("APPSTR_BUTTON_CANCEL")), dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setGeometry(FromBottom(160, 20, 100, 32));
    cancel->setFont(font);
    connect(cancel, &QPushButton::clicked, this, &ProgressWindowController::clickCancel);
    // Closing the window by its frame counts as Cancel.
    connect(dialog, &QDialog::rejected, this, [this] { cancelled_ = true; });

    dialog_ = dialog;
    cancelled_ = false;
    ended_ = false;
    endedByQuit_ = false;
    return *this;
}

void ProgressWindowController::showWindow() {
    if (!dialog_) return;
    if (QScreen* screen = QApplication::primaryScreen()) {
        QRect const area = screen->availableGeometry();
        dialog_->move(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    dialog_->show();
}

void ProgressWindowController::runModal() {
    if (!dialog_ || ended_) return;
    showWindow();
    dialog_->exec();
    // Neither finish() nor Cancel ended the loop: the application is quitting under it.
    if (!ended_) {
        cancelled_ = true;
        endedByQuit_ = true;
    }
}

void ProgressWindowController::clickCancel() {
    cancelled_ = true;
    ended_ = true;
    if (dialog_) dialog_->reject();
}

void ProgressWindowController::finish() {
    ended_ = true;
    if (dialog_) dialog_->accept();
}

void ProgressWindowController::close() {
    if (dialog_) dialog_->hide();
}

bool ProgressWindowController::isVisible() const { return dialog_ && dialog_->isVisible(); }

}  // namespace SkyletApp
