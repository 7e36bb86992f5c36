// The application's texts and localised files: every key has an English text, the translation
// tool finds no key without one, "_FMT" texts take QString::arg placeholders, each action has one
// name wherever it is offered, and resource files fall back to English.

#include "controller/localized.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include "app/qt_test_printers.h"
#include "controller/app_log.h"
#include "controller/text_keys.h"
#include "support/temp_dir.h"

namespace {

using SkyletApp::Localized;

// The messages of the "Localized" context of a .ts file: source -> translation (an unfinished
// or empty translation reads as "").
QMap<QString, QString> ReadTs(QString const& path) {
    QMap<QString, QString> messages;
    QFile file(path);
    // A file that cannot be opened reads as an empty map. The caller notices: an empty scan misses
    // its minimum size, and an empty English table leaves each scanned key without a text.
    if (!file.open(QIODevice::ReadOnly)) return messages;
    QXmlStreamReader xml(&file);
    QString context, source;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        // The context name comes before its messages, and a source before its translation, so both
        // variables are already set when a translation is reached. readElementText moves the
        // reader on to the closing tag of the same element, so the tests below still compare
        // against that element's name.
        if (xml.name() == QLatin1String("name")) context = xml.readElementText();
        if (xml.name() == QLatin1String("source")) source = xml.readElementText();
        if (xml.name() == QLatin1String("translation") && context == QLatin1String("Localized")) {
            // Read before readElementText, which moves past the start tag and its attributes.
            bool const unfinished = xml.attributes().value("type") == QLatin1String("unfinished");
            QString const text = xml.readElementText();
            // A draft text marked unfinished is dropped, so it counts as missing. If a source
            // occurs twice in the context, the later entry wins.
            messages[source] = unfinished ? QString() : text;
        }
    }
    return messages;
}

// The translations are installed once for the suite and the outcome is kept in a static. SetUp
// then asserts it before each test: a fatal failure there skips the test body, so a failed
// installation is reported as such and not as a long list of missing texts.
class AppLocalized : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Localized::setResourceDirectory(SKYLET_BUNDLE_SHARE);
        installed = Localized::installTranslations("en_US");
    }
    void SetUp() override { ASSERT_TRUE(installed); }
    static inline bool installed = false;
};

TEST_F(AppLocalized, EveryKeyHasAnEnglishText) {
    // An exact count, so adding or removing a key means changing this number as well.
    EXPECT_EQ(160u, SkyletApp::AllTextKeys().size());
    for (char const* key : SkyletApp::AllTextKeys()) {
        QString const text = Localized::string(key);
        // Localized::string answers an unknown key with the key itself, so a text equal to its key
        // means that there is no text.
        EXPECT_NE(QString::fromLatin1(key), text) << key;
        EXPECT_FALSE(text.isEmpty()) << key;
        if (QString::fromLatin1(key).endsWith("_FMT")) {
            EXPECT_TRUE(text.contains("%1")) << key;
            // Matches %s, %d or %@, which QString::arg would leave standing in the text; %1 passes
            // because a digit follows the percent sign.
            EXPECT_FALSE(text.contains(QRegularExpression("%[a-z@]"))) << key << ": printf-style placeholder";
        }
    }
    EXPECT_EQ("Joining Cafe\u2026", Localized::string("CONNECTING_PROGRESS_FMT").arg("Cafe").toStdString());
}

// The key holds %s and %n to check that it reaches both the result and the log line as plain data,
// not as a format.
TEST_F(AppLocalized, UnknownKeyShowsItselfAndIsLogged) {
    QStringList lines;
    SkyletApp::SetAppTraceSink([&](QString const& line) { lines << line; });
    EXPECT_EQ("NO_SUCH_KEY %s %n", Localized::string("NO_SUCH_KEY %s %n").toStdString());
    // Removed before the assertion below, which can leave the test early: the sink refers to the
    // local list.
    SkyletApp::SetAppTraceSink({});
    ASSERT_EQ(1, lines.size());
    EXPECT_TRUE(lines[0].startsWith("Undefined StringID: NO_SUCH_KEY %s %n (")) << lines[0].toStdString();
}

// Every action the user can take, with each place that offers it (window menu, tray, mini
// window, screens, dialogs) and the key of its name there. One action reads the same wherever it
// is offered, and two actions never share a name.
struct ActionName {
    // Rows with the same action string form one group and must share one text. The place serves
    // only the failure message.
    char const* action;
    char const* place;
    char const* key;
};
ActionName const kActionNames[] = {
    {"get online", "tray", "SYS_MENU_CONNECT_NOW"},
    {"get online", "mini window", "MINIGUI_ACTION_GET_ONLINE"},
    {"get online", "operator hotspot screen", "TAMSEL_AVAILABLE_BUTTON1_TEXT"},
    {"get online", "free network screen", "FREE_AVAILABLE_BUTTON1_TEXT"},
    {"get online", "captcha screen", "APPSTR_CONNECT_NOW"},
    {"get online", "on-ask prompt", "ON_ASK_CONNECT"},
    {"log out", "window menu", "APP_MENU_LOG_OUT"},
    {"log out", "tray", "SYS_MENU_LOG_OFF"},
    {"find hotspots", "window menu", "APP_MENU_SEARCH"},
    {"find hotspots", "tray", "SYS_MENU_SEARCH"},
    {"settings screen", "window menu", "APP_MENU_SETTINGS"},
    {"settings screen", "tray", "SYS_MENU_ACCOUNT"},
    {"turn Wi-Fi on", "tray", "SYS_MENU_TURN_WIFI_ON"},
    {"turn Wi-Fi on", "Wi-Fi off screen", "WIFI_OFF_BUTTON1_TEXT"},
    {"always accept the terms", "terms screen", "FREE_TOS_ALWAYS_ACCEPT"},
    {"always accept the terms", "settings screen", "SETTINGS_ALWAYS_ACCEPT_TOS"},
    {"connect to free networks", "terms screen", "FREE_TOS_AUTO_CONNECT"},
    {"connect to free networks", "settings screen", "SETTINGS_AUTOCONNECT_FREE"},
    {"back", "help panel and document screens", "APPSTR_TAMSEL_BACK"},
    {"back", "operator page", "BMS_URL_BACK"},
    {"later", "download question", "SOFTWARE_UPDATE_DOWNLOAD_LATER_BUTTON"},
    {"later", "install question", "SOFTWARE_UPDATE_APPLY_LATER_BUTTON"},
    {"home", "window menu", "APP_MENU_HOME"},
    {"FAQ", "window menu", "APP_MENU_FAQ"},
    {"secure me", "window menu", "APP_MENU_SECURE_ME"},
    {"open the window", "tray", "SYS_MENU_OPEN_SKYLET"},
    {"about", "tray", "SYS_MENU_ABOUT"},
    {"contact us", "tray", "SYS_MENU_CONTACT_US"},
    {"quit", "tray", "SYS_MENU_QUIT"},
    {"try again", "connect-failed screen", "CONNECT_FAILED_BUTTON1_TEXT"},
    {"cancel", "dialogs, captcha, on-ask prompt, operator message", "APPSTR_BUTTON_CANCEL"},
    {"OK", "dialogs", "APPSTR_BUTTON_OK"},
    {"confirm", "operator message", "APPSTR_TAMSEL_CONFIRM"},
    {"update my account", "operator message", "BMS_UPDATE_MY_ACCOUNT"},
    {"see the prices", "operator message", "BMS_OFFLINE_PRICING_CHART"},
    {"new puzzle", "captcha screen", "CAPTCHA_IMAGE_DISPLAY_NEW_PUZZLE"},
    {"text question", "captcha screen", "CAPTCHA_IMAGE_CANT_READ_SYMBOLS"},
    {"back to the picture", "captcha screen", "CAPTCHA_TEXT_GO_TO_IMAGE"},
    {"accept the terms", "terms screen", "FREE_TOS_ACCEPT"},
    {"decline the terms", "terms screen", "FREE_TOS_DECLINE"},
    {"agree to the licence", "licence screen", "EULA_BUTTON_AGREE"},
    {"disagree", "licence screen", "EULA_BUTTON_DISAGREE"},
    {"check for updates", "settings screen", "SETTINGS_UPDATE_SOFTWARE_BTN"},
    {"update the directory", "settings screen", "SETTINGS_UPDATE_HOTSPOT_BTN"},
    {"reset the directory", "settings screen", "SETTINGS_RESET_HOTSPOT_BTN"},
    {"download the update", "download question", "SOFTWARE_UPDATE_DOWNLOAD_BUTTON"},
    {"install the update", "install question", "SOFTWARE_UPDATE_APPLY_BUTTON"},
};

// Two maps check both directions. The first row of an action sets its expected name: the tray's
// "get online" text is what the five other "get online" rows are compared with. The second map
// catches what the first cannot, two actions with the same text.
TEST_F(AppLocalized, EachActionHasOneName) {
    QMap<QString, QString> nameOf;    // action -> its name
    QMap<QString, QString> actionOf;  // name -> its action
    for (auto const& row : kActionNames) {
        QString const action = QString::fromUtf8(row.action);
        QString const name = Localized::string(row.key);
        // Without this check a key with no text would stand in as its own name, and an action with
        // a single row would pass.
        EXPECT_NE(QString::fromLatin1(row.key), name) << row.key << " has no text";
        if (!nameOf.contains(action)) nameOf[action] = name;
        EXPECT_EQ(nameOf[action], name) << "\"" << row.action << "\" reads \"" << name.toStdString() << "\" in the "
                                        << row.place << " (" << row.key << ") but \"" << nameOf[action].toStdString()
                                        << "\" elsewhere";
        if (!actionOf.contains(name)) actionOf[name] = action;
        // On a clash the message names the later row, though the earlier one may be the one to
        // change.
        EXPECT_EQ(actionOf[name], action) << "\"" << name.toStdString() << "\" names both \"" << row.action << "\" and \""
                                          << actionOf[name].toStdString() << "\"";
    }
    // A key that names a button, a menu item or a link has its row above, so a new place or a
    // new action cannot bring a second name unseen.
    QRegularExpression const actionKey(
        QStringLiteral("^(SYS_MENU_(?!STATUS_)|APP_MENU_|MINIGUI_ACTION_)|_BUTTON|_BTN$|_BACK$"));
    for (char const* key : SkyletApp::AllTextKeys()) {
        // _BUTTON counts anywhere in the key, so WIFI_OFF_BUTTON1_TEXT matches, while _BTN and
        // _BACK count only at the end. SYS_MENU_STATUS_ keys are left out. Keys such as
        // ON_ASK_CONNECT match nothing here, so this loop would not notice if their rows were
        // missing.
        if (!actionKey.match(QString::fromLatin1(key)).hasMatch()) continue;
        bool const listed = std::any_of(std::begin(kActionNames), std::end(kActionNames),
                                        [&](ActionName const& row) { return std::strcmp(row.key, key) == 0; });
        EXPECT_TRUE(listed) << key << " names an action but has no row in kActionNames";
    }
}

// The translation tool run over the application's sources finds no key the English table lacks.
TEST_F(AppLocalized, TranslationToolFindsEveryKeyTranslated) {
    QVTest::TempDir dir;
    QString const ts = QString::fromStdString(dir.File("scan.ts"));
    QProcess lupdate;
    lupdate.start(SKYLET_LUPDATE, {SKYLET_APP_SOURCES, "-silent",
                                   "-no-obsolete", "-locations", "none", "-ts", ts});
    // False if the tool could not start or ran longer than two minutes; the exit code is looked at
    // only after it has finished.
    ASSERT_TRUE(lupdate.waitForFinished(120000));
    ASSERT_EQ(0, lupdate.exitCode()) << lupdate.readAllStandardError().toStdString();
    QMap<QString, QString> const found = ReadTs(ts);
    QMap<QString, QString> const english = ReadTs(SKYLET_TRANSLATIONS);
    // An empty scan would let the loop below pass without checking anything, so a minimum number
    // of keys is required.
    EXPECT_GE(found.size(), 139);
    for (auto it = found.begin(); it != found.end(); ++it) {
        // Only the keys of the scan are used, not its translations. value() gives an empty string
        // for an absent key, so absent, empty and unfinished English texts fail alike.
        EXPECT_FALSE(english.value(it.key()).isEmpty()) << it.key().toStdString() << " has no English text";
    }
}

TEST_F(AppLocalized, ResourceFilesFallBackToEnglish) {
    QVTest::TempDir dir;
    QString const share = QString::fromStdString(dir.Path());
    // Only en and de exist, which gives three cases: a language without a directory (fr), one with
    // the file (de), and a file that neither directory has (none.html).
    ASSERT_TRUE(QDir().mkpath(share + "/web_cache/en"));
    ASSERT_TRUE(QDir().mkpath(share + "/web_cache/de"));
    ASSERT_TRUE(dir.Write("web_cache/en/help.html", "en"));
    ASSERT_TRUE(dir.Write("web_cache/de/help.html", "de"));
    Localized::setResourceDirectory(share);
    // A default-constructed QLocale takes the current default, so this copy has to be made before
    // the first setDefault.
    QLocale const before;
    QStringList lines;
    SkyletApp::SetAppTraceSink([&](QString const& line) { lines << line; });

    QLocale::setDefault(QLocale(QLocale::French, QLocale::Canada));
    EXPECT_EQ((share + "/web_cache/en/help.html").toStdString(), Localized::path("web_cache", "help.html").toStdString());
    // Falling back from fr to en is normal and leaves no log line.
    EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    // Without a file name the result is the language's directory, with no fallback: web_cache/fr
    // is returned although it was never created.
    EXPECT_EQ((share + "/web_cache/fr").toStdString(), Localized::path("web_cache").toStdString());

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ((share + "/web_cache/de/help.html").toStdString(), Localized::path("web_cache", "help.html").toStdString());

    // With the file missing in both languages, the English path is still returned, and the miss is
    // logged.
    EXPECT_EQ((share + "/web_cache/en/none.html").toStdString(), Localized::path("web_cache", "none.html").toStdString());
    // The list has been collecting since before the first lookup, so a count of one also shows
    // that the German lookup logged nothing.
    ASSERT_EQ(1, lines.size());
    EXPECT_TRUE(lines[0].startsWith("Resource File Not Found: " + share + "/web_cache/en/none.html"));

    SkyletApp::SetAppTraceSink({});
    // The default locale and the resource directory are process-wide, so tests that run later
    // would otherwise see German and the temporary directory.
    QLocale::setDefault(before);
    Localized::setResourceDirectory(SKYLET_BUNDLE_SHARE);
}

// A plain TEST, since these calls need no installed translations; it has its own suite name
// because googletest does not allow TEST and TEST_F to share one. "zh_Hant_TW" is cut at the first
// underscore, giving "zh" and not "zh_Hant"; a name without an underscore comes back whole, and an
// empty one stays empty.
TEST(AppLocalizedLanguage, LanguageIsThePartBeforeTheFirstUnderscore) {
    EXPECT_EQ("fr", Localized::languageOfLocale("fr_CA").toStdString());
    EXPECT_EQ("zh", Localized::languageOfLocale("zh_Hant_TW").toStdString());
    EXPECT_EQ("en", Localized::languageOfLocale("en").toStdString());
    EXPECT_EQ("", Localized::languageOfLocale("").toStdString());
}

}  // namespace
