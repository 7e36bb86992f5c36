#pragma once
// Where the user's operator account name and password are kept: one item per account name
// ("Username", "Password") under one service. The desktop's secret service is the real store
// (SecretCredentialStore); tests use an in-memory one.
//
// Contract every store keeps:
//   - Store replaces the account's item in one step: after a failed Store the previous value is
//     still there, and the caller is told.
//   - Values never reach a log, a file of ours or a command line.
// Threads: every operation may be called from any thread; an implementation serialises itself.

#include <QString>

#include <optional>

namespace SkyletApp {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The account's value; nullopt when there is none or the store cannot be read (the store
    // logs which).
    virtual std::optional<QString> Copy(QString const& account) = 0;
    // Replaces (or creates) the account's item; false when the store refused, and then the old
    // value is kept.
    virtual bool Store(QString const& account, QString const& value) = 0;
    // Removes the account's item; true when none is left afterwards.
    virtual bool Remove(QString const& account) = 0;
};

// The account names of the two items.
inline constexpr char kUsernameAccount[] = "Username";
inline constexpr char kPasswordAccount[] = "Password";
// The service every item is filed under.
inline constexpr char kCredentialService[] = "Tamsel Wi-Fi";

}  // namespace SkyletApp
