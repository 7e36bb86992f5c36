#pragma once
// A credential store in memory, for tests of anything that reads or writes credentials. It can
// be told to refuse writes, to check that a refused write keeps the previous value.
// Threads: safe from any thread.

#include <QMap>

#include <mutex>

#include "controller/credential_store.h"

namespace SkyletAppTest {

class MemoryCredentialStore : public SkyletApp::CredentialStore {
public:
    std::optional<QString> Copy(QString const& account) override {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = items_.find(account);
        if (it == items_.end()) return std::nullopt;
        return *it;
    }
    bool Store(QString const& account, QString const& value) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (refuseWrites_) return false;
        items_[account] = value;
        return true;
    }
    bool Remove(QString const& account) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (refuseWrites_) return false;
        items_.remove(account);
        return true;
    }
    void SetRefuseWrites(bool refuse) {
        std::lock_guard<std::mutex> lock(mu_);
        refuseWrites_ = refuse;
    }
    int Count() {
        std::lock_guard<std::mutex> lock(mu_);
        return int(items_.size());
    }

private:
    std::mutex mu_;
    QMap<QString, QString> items_;  // guarded by mu_
    bool refuseWrites_ = false;     // guarded by mu_
};

}  // namespace SkyletAppTest
