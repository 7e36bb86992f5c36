// The credentials in a real secret service (gnome-keyring on a private session bus): one item per
// account after a replace, missing items, a service that goes away and comes back, and no
// password in any file under HOME.

#include "controller/secret_credential_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <QDirIterator>
#include <QFile>

#include "app/qt_test_printers.h"
#include "controller/app_log.h"
#include "support/keyring_session.h"

namespace {

using SkyletApp::SecretCredentialStore;

// Items of the account, counted through libsecret's own search.
int CountItems(char const* account) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, (gpointer) "service", (gpointer) "Tamsel Wi-Fi");
    g_hash_table_insert(attributes, (gpointer) "account", (gpointer)account);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    int const count = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    g_clear_error(&error);
    return count;
}

class AppCredentials : public ::testing::Test {
protected:
    // One secret service for the whole program, ended when it exits: libsecret keeps the bus
    // connection of its first call for the life of the process, so a bus started for a later run
    // of the suite (--gtest_repeat) would never be reached.
    static SkyletAppTest::KeyringSession& Session() {
        static SkyletAppTest::KeyringSession keyring(std::string(getenv("SKYLET_TEST_ROOT")) + "/keyring");
        return keyring;
    }
    void SetUp() override {
        static bool const started = Session().Start();
        ASSERT_TRUE(started) << Session().Error();
        session = &Session();
    }

    SkyletAppTest::KeyringSession* session = nullptr;
    SecretCredentialStore store;
};

TEST_F(AppCredentials, ReplaceLeavesOneItemWithTheNewValue) {
    ASSERT_TRUE(store.Store("Password", "first value"));
    ASSERT_TRUE(store.Store("Password", "second välue"));
    EXPECT_EQ("second välue", store.Copy("Password").value_or("<none>").toStdString());
    EXPECT_EQ(1, CountItems("Password"));
    ASSERT_TRUE(store.Store("Username", "alice"));
    EXPECT_EQ("alice", store.Copy("Username").value_or("<none>").toStdString());
    EXPECT_EQ("second välue", store.Copy("Password").value_or("<none>").toStdString());
    EXPECT_TRUE(store.Remove("Username"));
    EXPECT_FALSE(store.Copy("Username").has_value());
    EXPECT_EQ(0, CountItems("Username"));
}

TEST_F(AppCredentials, MissingAccountGivesNoneAfterThreeLogLines) {
    QStringList lines;
    SkyletApp::SetAppTraceSink([&](QString const& line) { lines << line; });
    EXPECT_FALSE(store.Copy("NoSuchAccount").has_value());
    SkyletApp::SetAppTraceSink({});
    ASSERT_EQ(3, lines.size()) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines[0].startsWith("copyKeychainValue: secret_password_lookup_sync() returned error (")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("Service Name: Tamsel Wi-Fi (")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("Account Name: NoSuchAccount (")) << lines[2].toStdString();
    EXPECT_TRUE(store.Remove("NoSuchAccount"));
}

// The service goes away: a write fails and says so; once it is back, the old value is there.
TEST_F(AppCredentials, StoppedServiceFailsTheWriteAndKeepsTheOldValue) {
    ASSERT_TRUE(store.Store("Username", "kept user"));
    session->StopKeyring();
    QStringList lines;
    SkyletApp::SetAppTraceSink([&](QString const& line) { lines << line; });
    EXPECT_FALSE(store.Store("Username", "lost user"));
    SkyletApp::SetAppTraceSink({});
    EXPECT_TRUE(lines.join("\n").contains("secret_password_store_sync()")) << lines.join("\n").toStdString();
    EXPECT_FALSE(lines.join("\n").contains("lost user")) << "a value reached the log";
    EXPECT_FALSE(store.Copy("Username").has_value());
    ASSERT_TRUE(session->StartKeyring()) << session->Error();
    EXPECT_EQ("kept user", store.Copy("Username").value_or("<none>").toStdString());
}

TEST_F(AppCredentials, NoFileUnderHomeHoldsThePassword) {
    QByteArray const secret = "unmistakable-Pa55word";
    ASSERT_TRUE(store.Store("Password", QString::fromLatin1(secret)));
    for (char const* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        QDirIterator it(QString::fromLocal8Bit(qgetenv(var)), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly)) continue;
            EXPECT_FALSE(file.readAll().contains(secret)) << file.fileName().toStdString();
        }
    }
}

}  // namespace
