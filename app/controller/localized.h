#pragma once
// The application's texts and localised resource files.
//
// Texts are looked up by key (text_keys.h) in the translations loaded by installTranslations:
// English first, the user's language on top, so a key the user's language lacks shows in
// English. A key without any text shows as itself and is logged. Resource files live in the
// bundle's share folder ("<share>/<kind>/<language>/<name>").
//
// Threads: lookups are safe from any thread once installTranslations has run (on the GUI thread
// at start-up).

#include <QString>

namespace SkyletApp {

class Localized {
public:
    // The text of `key`; the key itself (logged "Undefined StringID: <key>") when none.
    static QString string(QString const& key);
    static QString string(QString const& key, QString const& description) { return string(key); }

    // The bundle's share folder: set by setResourceDirectory, else "<executable>/../share".
    static QString resourceDirectory();
    static void setResourceDirectory(QString const& path);

    // Loads "<share>/translations/skylet_en.qm" and then skylet_<language>.qm of `localeName`
    // ("de_DE" gives "de"; empty: the system locale). False when English could not be loaded.
    static bool installTranslations(QString const& localeName = QString());

    // The path of `name` in the resource folder `kind` for the current language: tries the
    // locale's language, the locale's language code as Qt reports it, then "en"; when none
    // exists, logs "Resource File Not Found: <path>" and returns the "en" path.
    static QString path(QString const& kind, QString const& name);
    // The current language's folder of `kind`, whether it exists or not.
    static QString path(QString const& kind);

    // The language of a locale name: the part before the first "_" (the whole name without one).
    static QString languageOfLocale(QString const& localeName);
};

}  // namespace SkyletApp
