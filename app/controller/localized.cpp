/*
 * Turns text keys into translated strings and resource names into file paths, both found beneath
 * one share folder. A folder set through setResourceDirectory serves the translations only if it
 * is set before installTranslations runs, which also needs the application object to exist. After
 * that, string() asks Qt for texts in the context "Localized", the one the .qm files must use.
 * path() follows the default QLocale, not the locale name given to installTranslations.
 */
#include "controller/localized.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>

#include <mutex>

#include "controller/app_log.h"

namespace SkyletApp {

namespace {

std::mutex g_translationMutex;
QString g_resourceDirectory;  // guarded by g_translationMutex; empty: next to the executable

}  // namespace

QString Localized::string(QString const& key) {
    QByteArray const utf8 = key.toUtf8();
    QString const text = QCoreApplication::translate("Localized", utf8.constData());
    // translate() hands back its source text when no translator knows it, so a result equal to the
    // key is the sign of a missing text.
    if (text == key) {
        SKYLET_LOG(QStringLiteral("Undefined StringID: %1").arg(key));
        return key;
    }
    return text;
}

QString Localized::resourceDirectory() {
    {
        // The lock covers only the shared string; the fallback below needs none of the guarded
        // state.
        std::lock_guard<std::mutex> lock(g_translationMutex);
        if (!g_resourceDirectory.isEmpty()) return g_resourceDirectory;
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../share");
}

void Localized::setResourceDirectory(QString const& path) {
    std::lock_guard<std::mutex> lock(g_translationMutex);
    g_resourceDirectory = path;
}

QString Localized::languageOfLocale(QString const& localeName) {
    int const underscore = localeName.indexOf(QLatin1Char('_'));
    return underscore < 0 ? localeName : localeName.left(underscore);
}

bool Localized::installTranslations(QString const& localeName) {
    QString const folder = resourceDirectory() + QStringLiteral("/translations");
    // Installed translators are searched newest first: English is the floor.
    static QTranslator* english = nullptr;
    static QTranslator* user = nullptr;
    if (english == nullptr) english = new QTranslator(QCoreApplication::instance());
    if (user == nullptr) user = new QTranslator(QCoreApplication::instance());
    // Both come out first so that a repeated call puts them back in the same order, with the
    // user's language above English. When the new language is "en" the user translator simply
    // stays out.
    QCoreApplication::removeTranslator(user);
    QCoreApplication::removeTranslator(english);
    bool const ok = english->load(QStringLiteral("skylet_en"), folder);
    if (ok) QCoreApplication::installTranslator(english);
    // "pt_BR" gives "pt" and so loads skylet_pt from the folder.
    QString const language = languageOfLocale(localeName.isEmpty() ? QLocale::system().name() : localeName);
    if (language != QLatin1String("en") && user->load(QStringLiteral("skylet_") + language, folder)) {
        QCoreApplication::installTranslator(user);
    }
    if (!ok) SKYLET_LOG(QStringLiteral("Texts not found in %1").arg(folder));
    return ok;
}

QString Localized::path(QString const& kind) {
    return resourceDirectory() + QLatin1Char('/') + kind + QLatin1Char('/') +
           languageOfLocale(QLocale().name());
}

QString Localized::path(QString const& kind, QString const& name) {
    QString const base = resourceDirectory() + QLatin1Char('/') + kind + QLatin1Char('/');
    QLocale const locale;
    QString const candidates[] = {
        base + languageOfLocale(locale.name()) + QLatin1Char('/') + name,
        base + QLocale::languageToCode(locale.language()) + QLatin1Char('/') + name,
        base + QStringLiteral("en/") + name,
    };
    for (QString const& candidate : candidates) {
        // The first file that exists wins, so the order of the array is the order of preference.
        if (QFileInfo::exists(candidate)) return candidate;
    }
    SKYLET_LOG(QStringLiteral("Resource File Not Found: %1").arg(candidates[2]));
    return candidates[2];
}

}  // namespace SkyletApp
