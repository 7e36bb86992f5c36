/*
 * Stands in for the clock, the bridge and the settings store, so a test can script what the
 * updater code reads and inspect what it reported. The test prepares values through the setters,
 * the code under test calls the overrides, and the test then reads the records back. The bridge
 * and the settings hold one mutex per object for the length of a call, while the clock is a single
 * atomic.
 */
#pragma once
// Hand-written fakes of the update machinery's services: a bridge that records reports and log
// lines and answers settings from a map, settings in memory, and a time source the test sets.
// All safe from any thread (the code under test calls them from its background threads).

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "update_services.h"

namespace SkyletApp {

// Time stands still until the test moves it: from the default start, Advance(60) makes NowSeconds
// return 1700000060. A negative step moves it back.
class FakeTime : public TimeSource {
public:
    explicit FakeTime(int64_t now = 1700000000) : now_(now) {}
    int64_t NowSeconds() override { return now_; }
    void Set(int64_t now) { now_ = now; }
    void Advance(int64_t seconds) { now_ += seconds; }

private:
    std::atomic<int64_t> now_;
};

class FakeBridge : public UpdateBridge {
public:
    std::string AppSetting(const std::string& key) override {
        std::lock_guard<std::mutex> lock(mu_);
        // Looks up with find, since operator[] would insert the unknown key. An unset key and one
        // set to empty text give the same answer.
        auto it = settings_.find(key);
        return it == settings_.end() ? std::string() : it->second;
    }
    std::string UserAgent() override { return "SkyletTest/1.0"; }
    void ReportUpdate(const UpdateReport& report) override {
        std::lock_guard<std::mutex> lock(mu_);
        reports_.push_back(report);
    }
    void Log(const std::string& line) override {
        std::lock_guard<std::mutex> lock(mu_);
        logs_.push_back(line);
    }

    void SetAppSetting(const std::string& key, const std::string& value) {
        std::lock_guard<std::mutex> lock(mu_);
        settings_[key] = value;
    }
    // Forgets the reports and log lines (the settings stay).
    void Clear() {
        std::lock_guard<std::mutex> lock(mu_);
        reports_.clear();
        logs_.clear();
    }
    // Returns a copy made under the lock, so the caller can walk it while other threads keep
    // reporting.
    std::vector<UpdateReport> Reports() {
        std::lock_guard<std::mutex> lock(mu_);
        return reports_;
    }
    std::vector<std::string> Logs() {
        std::lock_guard<std::mutex> lock(mu_);
        return logs_;
    }
    // Matches a case-sensitive substring within a single log line; text split over two lines is
    // not found.
    bool Logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto const& l : logs_) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    // Not recursive: a method holding it must not call another that locks it.
    std::mutex mu_;
    std::map<std::string, std::string> settings_;
    std::vector<UpdateReport> reports_;
    std::vector<std::string> logs_;
};

class MemorySettings : public UpdateSettings {
public:
    // A time never set gives nullopt, which differs from a stored 0.
    std::optional<int64_t> Time(const std::string& key) override {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = times_.find(key);
        if (it == times_.end()) return std::nullopt;
        return it->second;
    }
    void SetTime(const std::string& key, int64_t seconds) override {
        std::lock_guard<std::mutex> lock(mu_);
        times_[key] = seconds;
    }

    bool Flag(const std::string& key, bool fallback) override {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = flags_.find(key);
        // The first read stores its fallback, so later reads ignore theirs: Flag("a", true) and
        // then Flag("a", false) both return true, until SetFlag changes it.
        if (it == flags_.end()) it = flags_.emplace(key, fallback).first;
        return it->second;
    }
    void SetFlag(const std::string& key, bool value) {
        std::lock_guard<std::mutex> lock(mu_);
        flags_[key] = value;
    }

private:
    std::mutex mu_;
    std::map<std::string, int64_t> times_;
    std::map<std::string, bool> flags_;
};

}  // namespace SkyletApp
