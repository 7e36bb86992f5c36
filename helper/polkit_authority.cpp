/*
 * Asks polkit over the system bus whether a peer may run the update action. Allows opens a
 * connection for the query, builds the call, waits for the reply and returns true only when polkit
 * says the peer is authorised. Any error on the way yields false with a reason in `why`, so an
 * unreachable bus refuses the update.
 */
#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

#include "authority.h"

namespace TamselHelper {
namespace {

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

// sd-bus calls return a negative errno, hence the sign change.
std::string Errno(const char* what, int r) { return std::string(what) + ": " + std::strerror(-r); }

}  // namespace

bool PolkitAuthority::Allows(const PeerIdentity& peer, std::string& why) {
    sd_bus* raw = nullptr;
    int r = sd_bus_open_system(&raw);
    // Declared before the messages, so it is destroyed after them.
    std::unique_ptr<sd_bus, BusDeleter> bus(raw);
    if (r < 0) {
        why = Errno("cannot reach the system bus", r);
        return false;
    }
    sd_bus_message* rawCall = nullptr;
    r = sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.PolicyKit1",
                                       "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.PolicyKit1.Authority",
                                       "CheckAuthorization");
    std::unique_ptr<sd_bus_message, MessageDeleter> call(rawCall);
    if (r < 0) {
        why = Errno("cannot build the authorisation query", r);
        return false;
    }
    // The subject is the process itself, pinned by its start time so a recycled pid is not
    // mistaken for the requester.
    r = sd_bus_message_append(call.get(), "(sa{sv})", "unix-process", 3, "pid", "u", static_cast<uint32_t>(peer.pid),
                              "start-time", "t", peer.startTime, "uid", "i", static_cast<int32_t>(peer.uid));
    // The first 0 is the entry count of an empty details map. The flags are 0 as well, which does
    // not permit polkit to prompt the user.
    if (r >= 0) r = sd_bus_message_append(call.get(), "sa{ss}us", kUpdateAction, 0, uint32_t{0}, "");
    if (r < 0) {
        why = Errno("cannot build the authorisation query", r);
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* rawReply = nullptr;
    // The timeout is in microseconds, here 25 seconds, and the helper's one thread blocks for that
    // long at most in this call.
    r = sd_bus_call(bus.get(), call.get(), 25 * 1000 * 1000, &error, &rawReply);
    std::unique_ptr<sd_bus_message, MessageDeleter> reply(rawReply);
    if (r < 0) {
        why = std::string("authorisation query failed: ") + (error.message ? error.message : std::strerror(-r));
        sd_bus_error_free(&error);
        return false;
    }
    // sd-bus stores a 'b' in an int, so a C++ bool would be too small.
    int authorized = 0;
    int challenge = 0;
    r = sd_bus_message_enter_container(reply.get(), 'r', "bba{ss}");
    if (r >= 0) r = sd_bus_message_read(reply.get(), "bb", &authorized, &challenge);
    if (r < 0) {
        why = Errno("unreadable authorisation reply", r);
        return false;
    }
    // `challenge` is read but grants nothing: a peer that would first have to authenticate is
    // refused.
    if (!authorized) {
        why = std::string("polkit does not grant ") + kUpdateAction;
        return false;
    }
    return true;
}

}  // namespace TamselHelper
