/*
 * Asks polkit over D-Bus whether this process may perform an action, and maps the reply or the
 * failure to a PolkitAnswer. Each call opens its own system bus connection, names that connection
 * as the subject, and blocks until the reply or the time-out. Errors thrown on the way become
 * return values, with their text in `error`.
 */
#include "platform/polkit_authority.h"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <exception>
#include <tuple>

namespace QV {

namespace {

constexpr char kPolkitService[] = "org.freedesktop.PolicyKit1";
constexpr char kPolkitPath[] = "/org/freedesktop/PolicyKit1/Authority";
constexpr char kPolkitIface[] = "org.freedesktop.PolicyKit1.Authority";
constexpr char kCancelledError[] = "org.freedesktop.PolicyKit1.Error.Cancelled";
constexpr uint32_t kAllowUserInteraction = 0x1;
// An interactive check waits for the user; polkit's own agent gives up long before this.
constexpr uint64_t kCheckTimeoutUs = 10ull * 60 * 1000 * 1000;

}  // namespace

PolkitAnswer CheckPolkitAuthorization(std::string const& actionId, std::map<std::string, std::string> const& details,
                                      bool interactive, std::string* error) {
    try {
        auto bus = sdbus::createSystemBusConnection();
        auto authority = sdbus::createProxy(*bus, kPolkitService, kPolkitPath);
        std::map<std::string, sdbus::Variant> subjectDetails;
        // The unique name identifies the very connection that sends the call, so the same `bus`
        // must supply the name and carry the request.
        subjectDetails["name"] = sdbus::Variant(bus->getUniqueName());
        sdbus::Struct<std::string, std::map<std::string, sdbus::Variant>> subject("system-bus-name", subjectDetails);
        sdbus::Struct<bool, bool, std::map<std::string, std::string>> answer;
        authority->callMethod("CheckAuthorization")
            .onInterface(kPolkitIface)
            .withTimeout(kCheckTimeoutUs)
            .withArguments(subject, actionId, details, interactive ? kAllowUserInteraction : 0u, std::string())
            .storeResultsTo(answer);
        // The reply holds the verdict, a challenge flag and details. Only the verdict counts:
        // (false, true, ...) is Denied.
        return std::get<0>(answer) ? PolkitAnswer::Authorized : PolkitAnswer::Denied;
    } catch (sdbus::Error const& e) {
        // `error` is also filled for Cancelled, and stays untouched for Authorized and Denied.
        if (error) *error = e.getName() + ": " + e.getMessage();
        return e.getName() == kCancelledError ? PolkitAnswer::Cancelled : PolkitAnswer::Failed;
    } catch (std::exception const& e) {
        if (error) *error = e.what();
        return PolkitAnswer::Failed;
    }
}

}  // namespace QV
