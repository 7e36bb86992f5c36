#pragma once
// The credential store over the desktop's secret service (libsecret's synchronous API): one
// item per account in the default collection, with the attributes service = "Tamsel Wi-Fi" and
// account = the account name. There is no plain-file fallback: without a secret service every
// operation fails and says so in the log.
//
// Log lines name the libsecret call and its error text, never a value. After a failure the
// connection to the service is dropped, so a restarted service is found on the next call.
//
// Threads: safe from any thread; `mu_` serialises the calls.

#include <mutex>

#include "controller/credential_store.h"

namespace SkyletApp {

class SecretCredentialStore : public CredentialStore {
public:
    std::optional<QString> Copy(QString const& account) override;
    bool Store(QString const& account, QString const& value) override;
    bool Remove(QString const& account) override;

private:
    std::mutex mu_;
};

}  // namespace SkyletApp
