// Every screen of the container with sample data on a real X display: each is shown, grabbed and
// saved as PNG (to TAMSEL_SCREENSHOT_DIR when set, else the build tree). Each picture must not be
// blank, and every English text placed on a screen must fit its field.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QStackedWidget>

#include "controller/app_events.h"
#include "screen_test_support.h"
#include "screenshots.h"
#include "ui/main_container_view_controller.h"
#include "ui/screen_table.h"
#include "ui/state_settings_view_controller.h"
#include "ui/state_view_base.h"

using namespace SkyletApp;
using namespace SkyletApp::Ui;
using namespace SkyletAppTest;

namespace {

// The texts on `page` that do not fit their fields, one line each.
QStringList Overflows(QWidget* page) {
    QStringList out;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(page) || label->text().trimmed().isEmpty() || !label->pixmap().isNull()) continue;
        QFontMetrics const fm(label->font());
        QRect const room = label->contentsRect();
        int const flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        QRect const need = fm.boundingRect(QRect(0, 0, room.width(), 100000), flags, label->text());
        if (need.width() > room.width() || need.height() > room.height()) {
            out << QStringLiteral("%1 \"%2\" needs %3x%4 in %5x%6")
                       .arg(label->objectName(), label->text())
                       .arg(need.width())
                       .arg(need.height())
                       .arg(room.width())
                       .arg(room.height());
        }
    }
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(page) || button->text().trimmed().isEmpty()) continue;
        int const need = qobject_cast<QCheckBox*>(button) != nullptr
                             ? button->sizeHint().width()
                             : QFontMetrics(button->font()).horizontalAdvance(button->text()) + 8;
        if (need > button->width()) {
            out << QStringLiteral("%1 \"%2\" needs %3 in %4").arg(button->objectName(), button->text()).arg(need).arg(button->width());
        }
    }
    return out;
}

class ScreenGallery : public ScreenTest {
protected:
    ScreenGallery() {
        bridge.Set([](RecordingBridge& b) {
            b.support.ssid = QStringLiteral("Tamsel Airport Lounge");
            b.support.sccCode = QStringLiteral("SCC-4711");
            b.support.directoryVersion = QStringLiteral("2026.12.01");
        });
        settings.setUsername(QStringLiteral("alice@tamsel.example"));
        settings.setFreeAuthEnabled(true);
        settings.setNotificationEnabled(true);
    }

    // Shows `index` with the hook the container would give it, grabs and checks the picture.
    void Shoot(MainContainerViewController& container, int index, QString const& name) {
        SCOPED_TRACE(name.toStdString());
        QWidget* page = container.stateViews()->widget(index);
        QTest::qWait(50);
        QImage const image = container.grab().toImage();
        SaveScreenshot(image, name);
        EXPECT_GT(CountColours(image), 40) << "blank picture";
        QStringList const overflows = Overflows(page);
        EXPECT_TRUE(overflows.isEmpty()) << overflows.join(QLatin1Char('\n')).toStdString();
        ++shots;
    }
    int shots = 0;
};

}  // namespace

TEST_F(ScreenGallery, EveryBuiltScreenRendersAndItsTextsFit) {
    MainContainerViewController container(machine, bridge, ScreenTable(services));
    container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container, 10000));
    for (int i = 0; i < MainContainerViewController::kTabCount; ++i) {
        StateViewControllerBase* screen = container.getControllerFromIdx(i);
        if (screen->isPending()) continue;
        container.displayStateView(i);
        screen->refreshView();
        screen->refreshViewWithCode(0);
        screen->refreshViewWithInfo({});
        if (i == 11) Post(Events::kNsConnecting, {{QStringLiteral("ssid"), QStringLiteral("Tamsel Airport Lounge")}});
        Pump();
        Shoot(container, i, QStringLiteral("screen-%1-%2").arg(i, 2, 10, QLatin1Char('0')).arg(screen->className()));
    }
    EXPECT_GE(shots, 13);

    // The settings screen's help panel, slid in.
    auto* settingsScreen = qobject_cast<State_Settings_ViewController*>(container.getControllerFromIdx(9));
    ASSERT_NE(settingsScreen, nullptr);
    container.displayStateView(9);
    settingsScreen->clickFreeAcceptHelp();
    Shoot(container, 9, QStringLiteral("screen-09-settings-help"));
    settingsScreen->slideOutHelpView();
}
