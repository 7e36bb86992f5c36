// The application's texts and localised files: every key has an English text, the translation
// tool finds no key without one, "_FMT" texts take QString::arg placeholders, and resource files
// fall back to English.

#include "controller/localized.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>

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
    if (!file.open(QIODevice::ReadOnly)) return messages;
    QXmlStreamReader xml(&file);
    QString context, source;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        if (xml.name() == QLatin1String("name")) context = xml.readElementText();
        if (xml.name() == QLatin1String("source")) source = xml.readElementText();
        if (xml.name() == QLatin1String("translation") && context == QLatin1String("Localized")) {
            bool const unfinished = xml.attributes().value("type") == QLatin1String("unfinished");
            QString const text = xml.readElementText();
            messages[source] = unfinished ? QString() : text;
        }
    }
    return messages;
}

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
    EXPECT_EQ(143u, SkyletApp::AllTextKeys().size());
    for (char const* key : SkyletApp::AllTextKeys()) {
        QString const text = Localized::string(key);
        EXPECT_NE(QString::fromLatin1(key), text) << key;
        EXPECT_FALSE(text.isEmpty()) << key;
        if (QString::fromLatin1(key).endsWith("_FMT")) {
            EXPECT_TRUE(text.contains("%1")) << key;
            EXPECT_FALSE(text.contains(QRegularExpression("%[a-z@]"))) << key << ": printf-style placeholder";
        }
    }
    EXPECT_EQ("Joining Cafe\u2026", Localized::string("CONNECTING_PROGRESS_FMT").arg("Cafe").toStdString());
}

TEST_F(AppLocalized, UnknownKeyShowsItselfAndIsLogged) {
    QStringList lines;
    SkyletApp::SetAppTraceSink([&](QString const& line) { lines << line; });
    EXPECT_EQ("NO_SUCH_KEY %s %n", Localized::string("NO_SUCH_KEY %s %n").toStdString());
    SkyletApp::SetAppTraceSink({});
    ASSERT_EQ(1, lines.size());
    EXPECT_TRUE(lines[0].startsWith("Undefined StringID: NO_SUCH_KEY %s %n (")) << lines[0].toStdString();
}

// The translation tool run over the application's sources finds no key the English table lacks.
TEST_F(AppLocalized, TranslationToolFindsEveryKeyTranslated) {
    QVTest::TempDir dir;
    QString const ts = QString::fromStdString(dir.File("scan.ts"));
    QProcess lupdate;
    lupdate.start(SKYLET_LUPDATE, {SKYLET_APP_SOURCES, "-silent",
                                   "-no-obsolete", "-locations", "none", "-ts", ts});
    ASSERT_TRUE(lupdate.waitForFinished(120000));
    ASSERT_EQ(0, lupdate.exitCode()) << lupdate.readAllStandardError().toStdString();
    QMap<QString, QString> const found = ReadTs(ts);
    QMap<QString, QString> const english = ReadTs(SKYLET_TRANSLATIONS);
    EXPECT_GE(found.size(), 139);
    for (auto it = found.begin(); it != found.end(); ++it) {
        EXPECT_FALSE(english.value(it.key()).isEmpty()) << it.key().toStdString() << " has no English text";
    }
}

TEST_F(AppLocalized, ResourceFilesFallBackToEnglish) {
    QVTest::TempDir dir;
    QString const share = QString::fromStdString(dir.Path());
    ASSERT_TRUE(QDir().mkpath(share + "/web_cache/en"));
    ASSERT_TRUE(QDir().mkpath(share + "/web_cache/de"));
    ASSERT_TRUE(dir.Write("web_cache/en/help.html", "en"));
    ASSERT_TRUE(dir.Write("web_cache/de/help.html", "de"));
    Localized::setResourceDirectory(share);
    QLocale const before;
    QStringList lines;
    SkyletApp::SetAppTraceSink([&](QString const& line) { lines << line; });

    QLocale::setDefault(QLocale(QLocale::French, QLocale::Canada));
    EXPECT_EQ((share + "/web_cache/en/help.html").toStdString(), Localized::path("web_cache", "help.html").toStdString());
    EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    EXPECT_EQ((share + "/web_cache/fr").toStdString(), Localized::path("web_cache").toStdString());

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ((share + "/web_cache/de/help.html").toStdString(), Localized::path("web_cache", "help.html").toStdString());

    EXPECT_EQ((share + "/web_cache/en/none.html").toStdString(), Localized::path("web_cache", "none.html").toStdString());
    ASSERT_EQ(1, lines.size());
    EXPECT_TRUE(lines[0].startsWith("Resource File Not Found: " + share + "/web_cache/en/none.html"));

    SkyletApp::SetAppTraceSink({});
    QLocale::setDefault(before);
    Localized::setResourceDirectory(SKYLET_BUNDLE_SHARE);
}

TEST(AppLocalizedLanguage, LanguageIsThePartBeforeTheFirstUnderscore) {
    EXPECT_EQ("fr", Localized::languageOfLocale("fr_CA").toStdString());
    EXPECT_EQ("zh", Localized::languageOfLocale("zh_Hant_TW").toStdString());
    EXPECT_EQ("en", Localized::languageOfLocale("en").toStdString());
    EXPECT_EQ("", Localized::languageOfLocale("").toStdString());
}

}  // namespace
