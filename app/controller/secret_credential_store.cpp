/*
 * Reads, writes and removes credentials with blocking libsecret calls, which may wait on the
 * secret service or on the user unlocking it. Store, Copy and Remove name an item by the same two
 * attributes, so what one writes the others find. Each holds the mutex for the whole call,
 * including the logging and the dropping of the connection after an error. A missing item is told
 * apart from a failed call: it is logged, but the connection stays.
 */
#include "controller/secret_credential_store.h"

#include <libsecret/secret.h>

#include "controller/app_log.h"

namespace SkyletApp {

namespace {

SecretSchema const* Schema() {
    // The attribute names and types here must agree with the name and value pairs passed to the
    // calls below, and the null entry ends the list. DONT_MATCH_NAME makes searches compare the
    // attributes alone and ignore the schema's name.
    static SecretSchema const schema = {
        "com.tamsel.Skylet.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// The three lines of a failed call: the call and its error, the service, the account.
void LogFailure(char const* operation, char const* call, QString const& error, QString const& account) {
    SKYLET_LOG(QStringLiteral("%1: %2 returned error (%3)").arg(QString::fromLatin1(operation),
                                                                QString::fromLatin1(call), error));
    SKYLET_LOG(QStringLiteral("Service Name: %1").arg(QString::fromLatin1(kCredentialService)));
    SKYLET_LOG(QStringLiteral("Account Name: %1").arg(account));
}

// Copies the message before g_clear_error frees it and sets the caller's pointer to null. A null
// error gives an empty text.
QString TakeError(GError*& error) {
    QString const text = error ? QString::fromUtf8(error->message) : QString();
    g_clear_error(&error);
    return text;
}

// Forgets the cached service connection so that the next call reaches a restarted service.
void DropService() { secret_service_disconnect(); }

}  // namespace

std::optional<QString> SecretCredentialStore::Copy(QString const& account) {
    std::lock_guard<std::mutex> lock(mu_);
    // The named array keeps the UTF-8 bytes alive while libsecret reads them through constData().
    // The attribute list in the call has to end with nullptr.
    QByteArray const name = account.toUtf8();
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(Schema(), nullptr, &error, "service", kCredentialService, "account",
                                               name.constData(), nullptr);
    if (error != nullptr) {
        LogFailure("copyKeychainValue", "secret_password_lookup_sync()", TakeError(error), account);
        if (value) secret_password_free(value);
        DropService();
        return std::nullopt;
    }
    // Null without an error means that the service answered and has no such item, so there is no
    // reason to reconnect.
    if (value == nullptr) {
        LogFailure("copyKeychainValue", "secret_password_lookup_sync()", QStringLiteral("no such item"), account);
        return std::nullopt;
    }
    // The text is copied first, because secret_password_free wipes and releases libsecret's
    // buffer; plain g_free would not wipe it.
    QString const text = QString::fromUtf8(value);
    secret_password_free(value);
    return text;
}

bool SecretCredentialStore::Store(QString const& account, QString const& value) {
    std::lock_guard<std::mutex> lock(mu_);
    QByteArray const name = account.toUtf8();
    QByteArray const secret = value.toUtf8();
    // The label is what a keyring manager shows to the user. Searches go by the attributes, so
    // changing its wording does not lose stored items.
    QByteArray const label = QStringLiteral("%1 (%2)").arg(QString::fromLatin1(kCredentialService), account).toUtf8();
    GError* error = nullptr;
    // The service replaces an item with the same attributes in this one call, so a refused
    // write leaves the previous value in place.
    gboolean const ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                   secret.constData(), nullptr, &error, "service", kCredentialService,
                                                   "account", name.constData(), nullptr);
    // The call can report failure without filling in an error, and the log then says "refused".
    if (!ok || error != nullptr) {
        LogFailure("setKeychainValue", "secret_password_store_sync()",
                   error ? TakeError(error) : QStringLiteral("refused"), account);
        SKYLET_LOG(QStringLiteral("setKeychainValue: the stored value is unchanged"));
        DropService();
        return false;
    }
    return true;
}

bool SecretCredentialStore::Remove(QString const& account) {
    std::lock_guard<std::mutex> lock(mu_);
    QByteArray const name = account.toUtf8();
    GError* error = nullptr;
    gboolean const removed = secret_password_clear_sync(Schema(), nullptr, &error, "service", kCredentialService,
                                                        "account", name.constData(), nullptr);
    if (error != nullptr) {
        LogFailure("deleteKeychainKey", "secret_password_clear_sync()", TakeError(error), account);
        DropService();
        return false;
    }
    // Removing an absent item is logged but still counts as success, since the item is gone either
    // way. A second Remove of the same account therefore also returns true.
    if (!removed) LogFailure("deleteKeychainKey", "secret_password_clear_sync()", QStringLiteral("no such item"), account);
    return true;
}

}  // namespace SkyletApp
