#include "alert/alert_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>

namespace SkyletApp::Ui {

namespace {

// Room for a title bar's icon and its three buttons, and margins, beside the title.
constexpr int kTitleBarExtras = 160;

}  // namespace

int TitleBarWidth(QString const& title) {
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    return QFontMetrics(font).horizontalAdvance(title) + kTitleBarExtras;
}

void FitTitle(QMessageBox& box) {
    int need = TitleBarWidth(box.windowTitle());
    if (QScreen const* screen = box.screen()) need = std::min(need, screen->availableGeometry().width() * 3 / 4);
    // A message box fixes its own size from its layout, so the width goes in as a spacer.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(need, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
}

bool RunAlert(Alert const& alert, QWidget* parent) {
    QMessageBox box(parent);
    // exec() would make the box modal to every window of the application, the tray icon's too.
    box.setWindowModality(Qt::WindowModal);
    box.setObjectName(alert.objectName);
    box.setIcon(alert.icon);
    box.setWindowTitle(alert.title);
    // Texts from outside (a server's, a translation's) are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    // Without a first line the explanation takes its place, rather than under an empty one.
    if (alert.text.isEmpty()) {
        box.setText(alert.message);
    } else {
        box.setText(alert.text);
        box.setInformativeText(alert.message);
    }
    QPushButton* accept = alert.acceptButton.isEmpty() ? box.addButton(QMessageBox::Ok)
                                                       : box.addButton(alert.acceptButton, QMessageBox::AcceptRole);
    QPushButton* reject =
        alert.rejectButton.isEmpty() ? nullptr : box.addButton(alert.rejectButton, QMessageBox::RejectRole);
    box.setDefaultButton(alert.rejectIsDefault && reject != nullptr ? reject : accept);
    box.setEscapeButton(reject != nullptr ? reject : accept);
    FitTitle(box);
    box.exec();
    return box.clickedButton() == accept;
}

void RunAlert(QString const& title, QString const& message, QWidget* parent) {
    Alert alert;
    alert.title = title;
    alert.text = message;
    RunAlert(alert, parent);
}

}  // namespace SkyletApp::Ui
