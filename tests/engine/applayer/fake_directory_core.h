/*
 * Lets a test run code written against QvCore with no network behind it. The test fills the
 * directory and may swap the login and probe functions; the calls under test then answer from
 * these, and the test reads the recorded SSIDs afterwards. Scripts return plain ints that are cast
 * to QvErrors, with 0 for success. The records grow for the life of the object, because no call
 * here clears them.
 */
#pragma once
// A stand-in for the engine core as the connection manager reaches it: a directory of networks
// by SSID, and scripted login, probe and logout results with a record of the calls. Every other
// operation succeeds with nothing. Used on one test thread at a time.

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "applayer/qv_core.h"

namespace QVTest {

class FakeDirectoryCore : public TamselAppLayer::QvCore {
public:
    // A directory network with the given service type, rank and probe flag.
    QvNetwork& AddNetwork(std::string const& ssid, char const* serviceType = "", int rank = 0, bool hasProbe = false) {
        // The braces clear the struct, and each copy below stops one short of its field, so a text
        // too long for the field is cut and still ends in a zero.
        QvNetwork n{};
        std::strncpy(n.ssid, ssid.c_str(), sizeof n.ssid - 1);
        std::strncpy(n.serviceType, serviceType, sizeof n.serviceType - 1);
        n.rank = rank;
        n.hasProbe = hasProbe;
        // Adding the same SSID again overwrites its entry. The returned reference stays valid
        // while further networks are added, as std::map does not move its elements, so a test can
        // adjust the entry and later lookups see the change.
        return directory[ssid] = n;
    }

    std::map<std::string, QvNetwork> directory;
    std::vector<std::string> lookups;  // every SSID text asked for

    // Scripted operations; default: success.
    std::function<int(std::string const& ssid)> login = [](std::string const&) { return 0; };
    // A replacement gets the caller's own pointers and must fill in the result and code itself,
    // since ProbeNetworkEx adds nothing to them.
    std::function<int(std::string const& ssid, QvProbeResult*, int*)> probe =
        [](std::string const&, QvProbeResult* r, int* code) { *r = QvProbeOperatorNetwork; *code = 150; return 0; };
    std::vector<std::string> logins, probes, logouts;

    QvErrors Initialize(QvInit const*) override { return Ok(); }
    QvErrors Uninitialize() override { return Ok(); }
    QvErrors Cancel() override { return Ok(); }
    QvErrors IsConnectedToInternet() override { return Ok(); }
    void SetVUdodaReporting(QvLoginReportCallback, bool, void*) override {}
    QvErrors LoginEx(char const* ssid, char const*, char const*, char const*, int, int,
                     QvLoginExDiagnostics* diagnostics) override {
        if (diagnostics) *diagnostics = QvLoginExDiagnostics{};
        // Recorded before the script runs, so a script can count the current call: on the first
        // login it sees logins.size() equal to 1.
        logins.push_back(ssid);
        return static_cast<QvErrors>(login(ssid));
    }
    // Shares the login script with LoginEx but adds nothing to logins, so that record counts
    // LoginEx calls alone.
    QvErrors CaptchaContinueEx(QvCaptchaType, char const*, char const* ssid, char const*, char const*, char const*,
                               int, int, void*, QvLoginExDiagnostics* diagnostics) override {
        if (diagnostics) *diagnostics = QvLoginExDiagnostics{};
        return static_cast<QvErrors>(login(ssid));
    }
    QvErrors Logout(char const* ssid) override {
        logouts.push_back(ssid);
        return Ok();
    }
    QvErrors ProbeNetworkEx(char const* ssid, QvProbeResult* result, int* code) override {
        probes.push_back(ssid);
        return static_cast<QvErrors>(probe(ssid, result, code));
    }
    QvErrors GetVersion(QvVersion*) override { return Ok(); }
    QvErrors GetNetwork(char const* ssid, QvNetwork* network) override {
        // Recorded before the search, so lookups that find nothing are listed too.
        lookups.push_back(ssid);
        auto it = directory.find(ssid);
        // On a miss the caller's network is left untouched.
        if (it == directory.end()) return static_cast<QvErrors>(1);
        *network = it->second;
        return Ok();
    }
    QvErrors GetPostAuthUrl(char*, int* size) override { return Empty(size); }
    QvErrors GetServerSetting(char const*, char*, int* size) override { return Empty(size); }
    bool HasLogoutUrlInPersistedEnv() override { return false; }
    QvErrors EnableTracing(bool) override { return Ok(); }
    bool GetEnableTracing() override { return false; }
    QvErrors Trace(char const*) override { return Ok(); }
    QvErrors ToggleTrace() override { return Ok(); }
    void SetTraceFilter(char const*, char const*) override {}
    void SetTraceFilterByThreadModule(int, char const*) override {}
    QvErrors GetGroupId(char*, int* size) override { return Empty(size); }
    QvErrors GetRegistrationNumber(char*, int* size) override { return Empty(size); }
    QvErrors GetSCCCode(char*, int* size) override { return Empty(size); }
    QvErrors GetBrand(char*, int* size) override { return Empty(size); }
    QvErrors GetReplyMessage(char*, int* size) override { return Empty(size); }
    QvErrors GetCaptchaChallenge(QvCaptchaType, char*, int* size) override { return Empty(size); }
    QvErrors GetCaptchaChallengeRefresh(QvCaptchaType, char*, int* size) override { return Empty(size); }
    QvErrors GetMacAddress(char*, unsigned) override { return Ok(); }
    void IncrementUerConnectSequence() override {}

private:
    static QvErrors Ok() { return static_cast<QvErrors>(0); }
    // No server setting or text: an empty answer that fits any buffer.
    static QvErrors Empty(int* size) {
        if (size) *size = 0;
        // The code is neither Ok's 0 nor the 1 of a failed lookup, and the callers' text buffers
        // are not written.
        return static_cast<QvErrors>(2);
    }
};

}  // namespace QVTest
