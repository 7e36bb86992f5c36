/*
 * Plays a scripted Wi-Fi world against the engine's clock and answers radio, link, scan and
 * association requests from it. Most requests first apply the scripted events and the association
 * that have fallen due, then act, collecting the resulting changes in a local list while the state
 * mutex is held. The list goes to the change handler only after that mutex is released. Helpers
 * whose names end in Locked expect the caller to hold the state mutex already. At most one
 * association is pending at a time, and a link is kept only as the access point's BSSID.
 */
#include "platform/simulated_wifi_backend.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/clock.h"

namespace QV {

SimulatedWifiBackend::SimulatedWifiBackend(WifiWorld world)
    : world_(std::move(world)), originMs_(CurrentClock().NowSteadyMs()) {
    // Keeps the rule that no link exists while the radio is off; SetRadioLocked keeps it from here
    // on.
    if (!world_.radioOn) world_.linkBssid.clear();
}

std::unique_ptr<SimulatedWifiBackend> SimulatedWifiBackend::FromText(std::string_view text, std::string& error) {
    WifiWorld world;
    if (!ParseWifiWorld(text, world, error)) return nullptr;
    return std::make_unique<SimulatedWifiBackend>(std::move(world));
}

// The caller's error is written only on failure, with the path put in front of the parser's
// reason.
std::unique_ptr<SimulatedWifiBackend> SimulatedWifiBackend::FromFile(std::string const& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path;
        return nullptr;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        // Stopping here bounds memory to the limit plus at most one 4096-byte block, however large
        // the file is.
        if (text.size() > kWifiWorldMaxBytes) break;  // the parser reports the size
    }
    ::close(fd);
    std::string why;
    auto backend = FromText(text, why);
    if (!backend) error = path + ": " + why;
    return backend;
}

int64_t SimulatedWifiBackend::Now() const { return CurrentClock().NowSteadyMs(); }

// The pointer leads into world_.aps, so it holds only under mu_ and until an event adds or removes
// an access point.
WifiWorldAp const* SimulatedWifiBackend::FindApLocked(std::string_view bssid) const {
    for (WifiWorldAp const& ap : world_.aps) {
        if (SameBssid(ap.entry.bssid, bssid)) return &ap;
    }
    return nullptr;
}

// Forgets a pending association without reporting it; a Link change is listed only if there was a
// link to lose. Associate therefore has to store its new request after this call.
void SimulatedWifiBackend::DropLinkLocked(ChangeList& changes) {
    pending_.reset();
    if (!world_.linkBssid.empty()) {
        world_.linkBssid.clear();
        changes.push_back(WifiBackendChange::Link);
    }
}

// Setting the state it already has reports nothing. Turning the radio off lists the lost link
// before the power change.
void SimulatedWifiBackend::SetRadioLocked(bool on, ChangeList& changes) {
    if (world_.radioOn == on) return;
    world_.radioOn = on;
    if (!on) DropLinkLocked(changes);
    changes.push_back(WifiBackendChange::Power);
}

void SimulatedWifiBackend::ApplyLocked(WifiWorldEvent const& ev, int64_t nowMs, ChangeList& changes) {
    using K = WifiWorldEvent::Kind;
    switch (ev.kind) {
    case K::ApAppear: {
        bool replaced = false;
        // Replacing the entry leaves a link to it standing, since the link is held by BSSID; later
        // reads then show the new name and signal.
        for (WifiWorldAp& ap : world_.aps) {
            if (SameBssid(ap.entry.bssid, ev.ap.entry.bssid)) {
                ap = ev.ap;
                replaced = true;
            }
        }
        if (!replaced) world_.aps.push_back(ev.ap);
        changes.push_back(WifiBackendChange::Scan);
        break;
    }
    case K::ApLeave:
        for (size_t i = 0; i < world_.aps.size(); ++i) {
            if (SameBssid(world_.aps[i].entry.bssid, ev.bssid)) {
                world_.aps.erase(world_.aps.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        if (SameBssid(world_.linkBssid, ev.bssid)) DropLinkLocked(changes);
        // Covers an association waiting for the departed access point while the link, if there is
        // one, is to another; the line above clears pending_ only when the link itself was lost.
        if (pending_ && SameBssid(pending_->bssid, ev.bssid)) pending_.reset();
        changes.push_back(WifiBackendChange::Scan);
        break;
    case K::RadioOn:
        SetRadioLocked(true, changes);
        break;
    case K::RadioOff:
        SetRadioLocked(false, changes);
        break;
    case K::Roam:
    case K::Link:
        // Both kinds move the link at once and cancel a pending association. With the radio off,
        // during sleep or for an unknown BSSID the event is used up without effect.
        if (world_.radioOn && !sleeping_ && FindApLocked(ev.bssid) != nullptr) {
            pending_.reset();
            world_.linkBssid = ev.bssid;
            changes.push_back(WifiBackendChange::Link);
        }
        break;
    case K::Unlink:
        DropLinkLocked(changes);
        break;
    case K::Sleep:
        // The flag blocks links and empties scans until Wake, which clears it but does not bring
        // the old link back.
        sleeping_ = true;
        DropLinkLocked(changes);
        changes.push_back(WifiBackendChange::Sleep);
        break;
    case K::Wake:
        sleeping_ = false;
        changes.push_back(WifiBackendChange::Wake);
        break;
    case K::ScanError:
        // Reports no change; the error waits for a Scan that gets far enough to return it.
        scanError_ = ev.error;
        break;
    }
    (void)nowMs;
}

// Replays due work in time order, working out both due times anew in each round because an applied
// event may cancel the association. With an association due at 300, an event at 500 and nowMs 600,
// the link is made first and the event then acts on it. Events are taken by index, so one that is
// not yet due holds back those after it.
void SimulatedWifiBackend::CatchUpLocked(int64_t nowMs, ChangeList& changes) {
    for (;;) {
        // Event times are offsets from the start: with originMs_ 10000 and atMs 250 the event is
        // due at 10250. The value -1 means there is none left.
        int64_t nextEvent = nextEvent_ < world_.events.size() ? originMs_ + world_.events[nextEvent_].atMs : -1;
        int64_t nextAssoc = pending_ ? pending_->dueMs : -1;
        // Whichever is due first happens first; a change and a completion at the same moment
        // apply the scripted change first.
        bool eventDue = nextEvent >= 0 && nextEvent <= nowMs;
        bool assocDue = nextAssoc >= 0 && nextAssoc <= nowMs;
        if (eventDue && (!assocDue || nextEvent <= nextAssoc)) {
            ApplyLocked(world_.events[nextEvent_++], nowMs, changes);
        } else if (assocDue) {
            // Copied because the reset destroys the original, which the check below still needs.
            // The world is tested again since it may have changed during the delay; an association
            // that fails ends here without a reported change.
            PendingAssociation done = *pending_;
            pending_.reset();
            if (done.links && world_.radioOn && !sleeping_ && FindApLocked(done.bssid) != nullptr) {
                world_.linkBssid = done.bssid;
                changes.push_back(WifiBackendChange::Link);
            }
        } else {
            return;
        }
    }
}

// Call it with mu_ released, so that the handler can query the backend. handlerMu_ is held during
// the calls and is not recursive, so the handler must not call SetChangeHandler or a method that
// has changes of its own to report.
void SimulatedWifiBackend::Notify(ChangeList const& changes) {
    if (changes.empty()) return;
    std::lock_guard<std::mutex> lock(handlerMu_);
    if (!handler_) return;
    for (WifiBackendChange c : changes) handler_(c);
}

// Counts failed attempts too. No catching up is needed, as no event alters interfacePresent.
bool SimulatedWifiBackend::AcquireInterface() {
    std::lock_guard<std::mutex> lock(mu_);
    ++acquireCount_;
    return world_.interfacePresent;
}

bool SimulatedWifiBackend::HasInterface() {
    std::lock_guard<std::mutex> lock(mu_);
    return world_.interfacePresent;
}

// Gives a definite answer in each case: a missing interface reads as off, not as an empty
// optional.
std::optional<bool> SimulatedWifiBackend::IsPowerOn() {
    ChangeList changes;
    bool on;
    {
        std::lock_guard<std::mutex> lock(mu_);
        CatchUpLocked(Now(), changes);
        on = world_.interfacePresent && world_.radioOn;
    }
    Notify(changes);
    return on;
}

// Returns 0 or an errno value. Due events run first, so the request acts on the present state and
// is not undone by an older event.
int SimulatedWifiBackend::SetPower(bool on) {
    ChangeList changes;
    bool present;
    {
        std::lock_guard<std::mutex> lock(mu_);
        CatchUpLocked(Now(), changes);
        present = world_.interfacePresent;
        if (present) SetRadioLocked(on, changes);
    }
    Notify(changes);
    return present ? 0 : ENODEV;
}

bool SimulatedWifiBackend::CurrentLink(WifiLinkInfo& link) {
    ChangeList changes;
    bool linked = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        CatchUpLocked(Now(), changes);
        // A world may start with a link to an access point it does not list; that reads as no
        // link, and the caller's struct stays unchanged.
        WifiWorldAp const* ap = world_.linkBssid.empty() ? nullptr : FindApLocked(world_.linkBssid);
        if (ap != nullptr && world_.interfacePresent && world_.radioOn) {
            link.ssid = ap->entry.ssid;
            link.bssid = ap->entry.bssid;
            link.rssi = ap->entry.rssi;
            link.security = 0;
            // Reports the lowest mode bit that is set: securityModes 6 (binary 110) gives 1. With
            // no bit set the value stays 0.
            for (int m = 0; m < kWifiSecurityModeCount; ++m) {
                if (ap->entry.securityModes & (1u << m)) {
                    link.security = m;
                    break;
                }
            }
            linked = true;
        }
    }
    Notify(changes);
    return linked;
}

int SimulatedWifiBackend::Scan(std::vector<WifiScanEntry>& out) {
    ChangeList changes;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        CatchUpLocked(Now(), changes);
        ++scanCount_;
        out.clear();
        if (!world_.interfacePresent) {
            result = ENODEV;
        } else if (!world_.radioOn) {
            // The order of the tests matters: a stored scan error is used up only when the
            // interface is present and the radio on. It is returned once, and the next scan works
            // again. During sleep the scan succeeds with an empty list.
            result = ENETDOWN;
        } else if (scanError_ != 0) {
            result = scanError_;
            scanError_ = 0;
        } else if (!sleeping_) {
            for (WifiWorldAp const& ap : world_.aps) out.push_back(ap.entry);
        }
    }
    Notify(changes);
    return result;
}

// True means the request was taken up, not that it will link. One reading of the clock serves both
// catch-ups, so a zero delay falls due within this call.
bool SimulatedWifiBackend::Associate(WifiScanEntry const& target, char const* key) {
    ChangeList changes;
    bool accepted = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        int64_t now = Now();
        CatchUpLocked(now, changes);
        ++associateCount_;
        lastKey_ = key != nullptr ? key : "<none>";
        WifiWorldAp const* ap = FindApLocked(target.bssid);
        if (ap != nullptr && world_.interfacePresent && world_.radioOn && !sleeping_ &&
            ap->outcome != WifiWorldAp::Outcome::Refuse) {
            // A wrong key is still accepted and fails only when the delay ends. With now 1000 and
            // delayMs 200 the outcome is settled at 1200.
            bool keyOk = !ap->hasKey || (key != nullptr && ap->key == key);
            PendingAssociation p{ap->entry.bssid, now + ap->delayMs,
                                 ap->outcome == WifiWorldAp::Outcome::Ok && keyOk};
            DropLinkLocked(changes);
            pending_ = p;
            askedBssid_ = ap->entry.bssid;
            accepted = true;
            // Tells the listener that the time given by NextDueMs may have changed.
            changes.push_back(WifiBackendChange::Timers);
            CatchUpLocked(now, changes);  // a zero delay links at once
        }
    }
    Notify(changes);
    return accepted;
}

// Withdraws the waiting association or, if it has already completed, the link to the BSSID last
// asked for; a scripted link to another access point stays. Clearing askedBssid_ makes a second
// call return false unless a new request came in between.
bool SimulatedWifiBackend::CancelAssociation() {
    ChangeList changes;
    bool withdrawn = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        CatchUpLocked(Now(), changes);
        if (pending_) {
            pending_.reset();
            changes.push_back(WifiBackendChange::Timers);
            withdrawn = true;
        } else if (!askedBssid_.empty() && SameBssid(world_.linkBssid, askedBssid_)) {
            DropLinkLocked(changes);
            withdrawn = true;
        }
        askedBssid_.clear();
        if (withdrawn) ++cancelledCount_;
    }
    Notify(changes);
    return withdrawn;
}

int SimulatedWifiBackend::CancelledAssociationCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return cancelledCount_;
}

// Needs both a configured server and a link. The lease is reset first, so no field from an earlier
// one survives.
bool SimulatedWifiBackend::DhcpLease(WifiDhcpLease& lease) {
    std::lock_guard<std::mutex> lock(mu_);
    if (world_.dhcpServer.empty() || world_.linkBssid.empty()) return false;
    lease = WifiDhcpLease{};
    lease.server = world_.dhcpServer;
    return true;
}

std::string SimulatedWifiBackend::LivenessHostHint() {
    std::lock_guard<std::mutex> lock(mu_);
    return world_.livenessHost;
}

void SimulatedWifiBackend::SetChangeHandler(ChangeHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMu_);
    handler_ = std::move(handler);
}

// Applies nothing, so the time may already lie in the past; -1 means nothing is waiting. With an
// event at 10250 and an association at 10100 it returns 10100.
int64_t SimulatedWifiBackend::NextDueMs() {
    std::lock_guard<std::mutex> lock(mu_);
    int64_t next = nextEvent_ < world_.events.size() ? originMs_ + world_.events[nextEvent_].atMs : -1;
    if (pending_ && (next < 0 || pending_->dueMs < next)) next = pending_->dueMs;
    return next;
}

void SimulatedWifiBackend::RunDue(int64_t nowMs) {
    ChangeList changes;
    {
        std::lock_guard<std::mutex> lock(mu_);
        CatchUpLocked(nowMs, changes);
    }
    Notify(changes);
}

void SimulatedWifiBackend::Apply(WifiWorldEvent const& event) {
    ChangeList changes;
    {
        std::lock_guard<std::mutex> lock(mu_);
        int64_t now = Now();
        // Older due events go first, so that the new one acts on the state they leave.
        CatchUpLocked(now, changes);
        ApplyLocked(event, now, changes);
    }
    Notify(changes);
}

int SimulatedWifiBackend::ScanCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return scanCount_;
}

int SimulatedWifiBackend::AcquireCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return acquireCount_;
}

int SimulatedWifiBackend::AssociateCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return associateCount_;
}

std::string SimulatedWifiBackend::LastAssociateKey() {
    std::lock_guard<std::mutex> lock(mu_);
    return lastKey_;
}

}  // namespace QV
