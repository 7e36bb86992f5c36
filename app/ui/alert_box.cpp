#include "ui/alert_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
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

void RunAlert(QString const& title, QString const& message, QWidget* parent) {
    QMessageBox box(QMessageBox::Information, title, message, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("alertBox"));
    FitTitle(box);
    box.exec();
}

}  // namespace SkyletApp::Ui
