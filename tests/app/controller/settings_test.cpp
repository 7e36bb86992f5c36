// test-label: threads
// User settings: defaults (written or not), rectangles in any locale, the install flag, setters
// from many threads, and credentials that never reach the settings file.

#include "controller/settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>

#include <clocale>
#include <thread>
#include <vector>

#include "app/qt_test_printers.h"
#include "fakes/memory_credential_store.h"
#include "support/temp_dir.h"

namespace {

using SkyletApp::Settings;

// Each test drives a Settings object built on its own temporary folder and an in-memory credential
// store, so no test sees another's keys. Results are checked from two sides: through the getters
// of that object, and through a second QSettings opened on the same path, which shows whether a
// key was really stored or the getter only returned a default. The rectangle parser and the folder
// paths are checked without the fixture's stored values.
class AppSettings : public ::testing::Test {
protected:
    QString File() const { return QString::fromStdString(dir.File("Tamsel Skylet.conf")); }
    QString Raw(QString const& key) {
        QSettings raw(File(), QSettings::NativeFormat);
        return raw.value(key).toString();
    }
    // Tells a stored value from a default, which a getter cannot do: a key stored as false and an
    // absent key both read as false.
    bool Stored(QString const& key) {
        QSettings raw(File(), QSettings::NativeFormat);
        return raw.contains(key);
    }
    // The order of these members matters: settings is initialised from File(), which needs dir,
    // and from store. Destruction runs in reverse, so settings goes before the store and folder it
    // was given.
    QVTest::TempDir dir;
    SkyletAppTest::MemoryCredentialStore store;
    Settings settings{File(), store};
};

TEST_F(AppSettings, FreshUserReadsDefaultsAndOnlyTheWritingReadersStoreThem) {
    EXPECT_TRUE(settings.isNotificationEnabled());
    EXPECT_TRUE(settings.isSoundEnabled());
    EXPECT_TRUE(settings.isScanNotifyEnabled());
    EXPECT_FALSE(settings.isAutoOpenEnabled());
    EXPECT_FALSE(settings.isFreeAuthEnabled());
    EXPECT_FALSE(settings.isEulaAccepted());
    EXPECT_FALSE(settings.isDebugEnabled());
    EXPECT_FALSE(settings.isActivated());
    // Must come after the reads above, since it checks that none of them left its default behind.
    for (char const* key : {"notificationsEnabled", "playSounds", "scanNotifyEnabled", "autoOpen", "freeAuth",
                            "eulaAccepted", "debugMode", "activated"}) {
        EXPECT_FALSE(Stored(key)) << key << " was written by reading it";
    }
    // Unlike the flags above, reading the zoom stores its default, so the raw text is "7"
    // afterwards without any setter call.
    EXPECT_EQ(7, settings.getMapZoom());
    EXPECT_EQ("7", Raw("mapZoom").toStdString());
    auto const center = settings.getMapCenter();
    EXPECT_DOUBLE_EQ(34.03503941358318, center.first);
    EXPECT_DOUBLE_EQ(-118.2637238502502, center.second);
    EXPECT_TRUE(Stored("mapCenterLat"));
    EXPECT_TRUE(settings.boolForKey("ShowMainGuiAtLaunch", true));
    EXPECT_TRUE(Stored("ShowMainGuiAtLaunch"));
    EXPECT_FALSE(settings.boolForKey("ShowDebugMenu"));
    EXPECT_FALSE(Stored("ShowDebugMenu"));
    settings.setActivated(true);
    EXPECT_TRUE(settings.isActivated());
    EXPECT_TRUE(settings.lastWriteOk());
}

// A German numeric locale (decimal comma) changes nothing in the stored text.
TEST_F(AppSettings, RectanglesAreWrittenWithPointsInAnyLocale) {
    // Keeps the default locale for restoring. Both it and LC_NUMERIC are process-wide, so both are
    // put back before the checks; only the two writes run under the German settings.
    QLocale const before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    settings.setRect(QRectF(10, 20, 300, 400), "MainWindowRect");
    settings.setRect(QRectF(0.5, -1.25, 2, 3), "MiniGuiWindowRect");
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(before);
    EXPECT_EQ("10.000000 20.000000 300.000000 400.000000", Raw("MainWindowRect").toStdString());
    EXPECT_EQ(QRectF(10, 20, 300, 400), settings.rectForKey("MainWindowRect"));
    EXPECT_EQ(QRectF(0.5, -1.25, 2, 3), settings.rectForKey("MiniGuiWindowRect"));
    EXPECT_EQ(QRectF(), settings.rectForKey("StateMachineWindowRect"));
}

// A rectangle needs exactly four finite numbers, with extra spaces allowed. "1,5 2 3 4" has four
// parts, so it is the comma that rejects it, not the count. Qt's own number parsing accepts "nan"
// and "inf", so these need a check for finiteness.
TEST(AppSettingsText, MalformedRectanglesReadAsZero) {
    struct Case {
        char const* text;
        QRectF rect;
    } const cases[] = {
        {"1 2 3 4", QRectF(1, 2, 3, 4)},
        {"  1   2 3 4 ", QRectF(1, 2, 3, 4)},
        {"1,5 2 3 4", QRectF()},       // a decimal comma is not a number here
        {"1 2 3", QRectF()},
        {"1 2 3 4 5", QRectF()},
        {"1 2 three 4", QRectF()},
        {"nan 2 3 4", QRectF()},
        {"inf 2 3 4", QRectF()},
        {"", QRectF()},
    };
    for (Case const& c : cases) EXPECT_EQ(c.rect, SkyletApp::RectFromText(c.text)) << c.text;
}

TEST_F(AppSettings, InstallFlagFromTheSettingOrTheArgument) {
    EXPECT_FALSE(settings.isInstallFlagSet({"skylet"}));
    EXPECT_TRUE(settings.isInstallFlagSet({"skylet", "-install"}));
    EXPECT_FALSE(settings.isInstallFlagSet({"skylet", "--install"}));
    // The value comes first and the key second, as in the other setters here.
    settings.setString("", "install");
    EXPECT_TRUE(settings.isInstallFlagSet({"skylet"}));
}

TEST_F(AppSettings, SettersFromManyThreadsAllLand) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Captures t by value because the loop changes it while the threads run. Each thread
        // writes 50 keys of its own and rewrites one flag, whose last write is i = 49, odd, hence
        // false.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                settings.setInt(i, QStringLiteral("k%1_%2").arg(t).arg(i));
                settings.setBool(i % 2 == 0, QStringLiteral("b%1").arg(t));
            }
        });
    }
    for (auto& th : threads) th.join();
    QSettings raw(File(), QSettings::NativeFormat);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 50; ++i) EXPECT_EQ(i, raw.value(QStringLiteral("k%1_%2").arg(t).arg(i)).toInt());
        EXPECT_FALSE(raw.value(QStringLiteral("b%1").arg(t)).toBool());
    }
}

// Every write of "debugMode" (by name or through the generic setter) reaches the observer with
// the new value; other keys do not; a removed observer hears nothing more.
TEST_F(AppSettings, DebugModeWritesReachTheObserverUntilItIsRemoved) {
    std::vector<bool> heard;
    settings.setDebugModeObserver([&](bool on) { heard.push_back(on); });
    settings.setDebugEnabled(true);
    settings.setBool(false, "debugMode");
    settings.setBool(true, "autoOpen");
    settings.setDebugEnabled(true);
    EXPECT_EQ((std::vector<bool>{true, false, true}), heard);
    EXPECT_TRUE(settings.isDebugEnabled());
    // An empty function removes the observer. The lambda refers to the local heard, while settings
    // belongs to the fixture and outlives it.
    settings.setDebugModeObserver({});
    settings.setDebugEnabled(false);
    EXPECT_EQ(3u, heard.size());
}

TEST_F(AppSettings, CredentialsGoToTheStoreAndARefusedWriteKeepsTheOldValue) {
    EXPECT_FALSE(settings.copyUsername().has_value());
    // Puts an ordinary setting in the file, so that there is something to open and search below.
    settings.setBool(true, "autoOpen");
    EXPECT_TRUE(settings.setUsername("alice"));
    EXPECT_TRUE(settings.setPassword("s3cret pass"));
    EXPECT_EQ("alice", settings.copyUsername().value_or("").toStdString());
    store.SetRefuseWrites(true);
    EXPECT_FALSE(settings.setPassword("new"));
    EXPECT_EQ("s3cret pass", settings.copyPassword().value_or("").toStdString());
    // Searches the raw bytes, not one key, so the password would be found under whatever name it
    // was written.
    QFile file(File());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("s3cret"));
}

TEST_F(AppSettings, FoldersFollowXdgDataHome) {
    // Expected paths are built from the environment at run time, so both variables must be set
    // before the test runs.
    QString const data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    EXPECT_EQ((data + "/Tamsel/Tamsel Skylet").toStdString(), Settings::getDataDir().toStdString());
    EXPECT_EQ((data + "/Tamsel/Tamsel Skylet/web_cache").toStdString(), Settings::getWebCacheDir().toStdString());
    QString const config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    EXPECT_EQ((config + "/Tamsel/Tamsel Skylet.conf").toStdString(), Settings::shared().fileName().toStdString());
}

}  // namespace
