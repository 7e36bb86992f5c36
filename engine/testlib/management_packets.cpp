/*
 * Answers one management packet at a time: ProcessManagementPacket checks the header, then either
 * opens a session for a sender who gives the password or serves a request from the session's
 * owner. The session is one shared record under sessionMutex, copied out so that serving a request
 * does not hold the lock. Replies are built in an output stream from numbered items and returned
 * only when they fit. A reboot is merely recorded in two atomics, which RebootRequested reads.
 */
#include "testlib/management_packets.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "testlib/agent_config.h"
#include "testlib/agent_hooks.h"
#include "testlib/data_streams.h"
#include "testlib/run_clock.h"
#include "testlib/test_errors.h"

namespace Trevanta {

namespace {

// Room for the longest configuration reply (every text field at its full width).
constexpr int kReplyCapacity = 1024;

// One session exists at a time. Number, address and port must all match, so the right number sent
// from another port is not served.
struct Session {
    uint32_t number = 0;  // 0: none (and never matches)
    uint32_t address = 0;
    int port = 0;
};

std::mutex sessionMutex;
Session current;  // guarded by sessionMutex

std::atomic<bool> rebootRequested{false};
std::atomic<int> rebootDelay{0};

// Draws until the number is nonzero, since 0 marks the absence of a session. A failed or short
// read is set back to 0, so a partly filled number is not used.
uint32_t NewSessionNumber() {
    uint32_t number = 0;
    while (number == 0) {
        if (getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number)) number = 0;
    }
    return number;
}

// Writes the 10-byte header: 4 bytes of magic, 2 of id, 4 of session number. It must come before
// the items.
void InitManagementPacket(DataOutputStream* out, uint16_t id, uint32_t session) {
    DSwriteUnsigned(out, kManagementMagic);
    DSwriteUShort(out, id);
    DSwriteUnsigned(out, session);
}

// Clamps instead of wrapping: 5000000000 becomes 4294967295, where a plain cast would give
// 705032704.
uint32_t SaturatedU32(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX)); }

void ItemU32(DataOutputStream* out, uint16_t item, uint32_t value) {
    DSwriteUShort(out, item);
    DSwriteUnsigned(out, value);
}

void ItemU16(DataOutputStream* out, uint16_t item, uint16_t value) {
    DSwriteUShort(out, item);
    DSwriteUShort(out, value);
}

void ItemString(DataOutputStream* out, uint16_t item, const std::string& text) {
    // The length field has 16 bits, so the text is cut to 65535 bytes; an uncut 65536 would be
    // announced as 0. No terminator is sent.
    size_t n = std::min<size_t>(text.size(), 0xFFFF);
    DSwriteUShort(out, item);
    DSwriteUShort(out, static_cast<uint16_t>(n));
    DSwriteData(out, text.data(), static_cast<int>(n));
}

// Lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both sides.
// Its duration does not depend on where the contents differ, so it does not show how much of a
// guess was right.
bool SamePassword(const std::string& given, const std::string& configured) {
    if (given.size() != configured.size()) return false;
    return CRYPTO_memcmp(given.data(), configured.data(), given.size()) == 0;
}

std::string SoftwareVersionText() {
    char text[80];
    FormatSWVersion(text, sizeof text);
    return text;
}

// The values read through r come from one copy of the record, so a write in between cannot mix old
// and new among them. The items are not in numeric order; a reader has to go by their ids.
void WriteConfigItems(DataOutputStream* out) {
    AgentConfigRecord r = HBRAGetConfig();
    ItemString(out, 1, "Prototype");
    ItemString(out, 2, SoftwareVersionText());
    ItemU32(out, 3, HBRAGetBoardIP());
    ItemU32(out, 4, r.U32(cfg::kSubnetMask));
    ItemU32(out, 5, r.U32(cfg::kGateway));
    ItemU32(out, 6, r.U32(cfg::kDnsServer));
    ItemU32(out, 7, r.U32(cfg::kDhcpServer));
    ItemString(out, 8, HBRAGetGroupName());
    ItemString(out, 9, HBRAGetUniqueName());
    ItemString(out, 14, HBRAGetBoardUniqueID());
    ItemU32(out, 10, r.U32(cfg::kTargetIp));
    ItemU16(out, 11, static_cast<uint16_t>(HBRAGetTargetHTTPPort()));
    ItemString(out, 12, r.Text(cfg::kTargetPassword, cfg::kPasswordWidth));
    ItemString(out, 20, HBRAGetPassword());
    ItemString(out, 13, r.Text(cfg::kTargetDnsName, cfg::kDnsNameWidth));
    ItemU16(out, 16, static_cast<uint16_t>(r.U16(cfg::kFlags) & cfg::kFlagDhcp));
    ItemU32(out, 1000, GetRunTime());
    // The hardware address is raw bytes, so it is written by hand in the layout of ItemString: id,
    // length 6, then the bytes. UpdateCurrentConfig expects the same layout.
    DSwriteUShort(out, 17);
    DSwriteUShort(out, 6);
    DSwriteData(out, r.bytes + cfg::kMac, 6);
    ItemU16(out, 18, r.U16(cfg::kRxWindow));
    ItemU16(out, 19, r.U16(cfg::kTxWindow));
    ItemU16(out, 23, static_cast<uint16_t>(HBRAGetTcpMTU()));
    ItemU16(out, 24, static_cast<uint16_t>((r.U16(cfg::kFlags) & cfg::kFlagAutoFw) ? 1 : 0));
    ItemU16(out, 25, static_cast<uint16_t>((r.U16(cfg::kFlags) & cfg::kFlagManualVls) ? 1 : 0));
}

// Only bit 0 of the value counts: 1 and 3 set the flag, 0 and 2 clear it. The other flags in the
// word keep their state.
void SetFlag(AgentConfigRecord* r, uint16_t flag, uint16_t value) {
    uint16_t flags = r->U16(cfg::kFlags);
    flags = (value & 1) ? (flags | flag) : (flags & ~flag);
    r->SetU16(cfg::kFlags, flags);
}

// Applies the items of a write request to a copy of the record; false (nothing written) when a
// value cannot be read or is out of range.
bool UpdateCurrentConfig(DataInputStream* in) {
    AgentConfigRecord r = HBRAGetConfig();
    // Indexed by item id. Ids 0 to 2 are fillers that the switch below does not let through; id 5,
    // for example, selects the gateway.
    static const size_t kU32Offsets[] = {0, 0, 0, cfg::kBoardIp, cfg::kSubnetMask, cfg::kGateway, cfg::kDnsServer,
                                         cfg::kDhcpServer};
    for (;;) {
        uint16_t item = 0;
        // Running out of item ids is the normal end, after which the copy is stored. A request
        // without items stores the record as it was read.
        if (!DSreadUShort(in, &item)) break;
        char text[256];
        uint16_t u16 = 0;
        uint32_t u32 = 0;
        // Handled items leave through continue to reach the next id; leaving the switch with break
        // ends the whole walk.
        switch (item) {
            case 3: case 4: case 5: case 6: case 7:
                if (!DSreadUnsigned(in, &u32)) return false;
                r.SetU32(kU32Offsets[item], u32);
                continue;
            case 10:
                if (!DSreadUnsigned(in, &u32)) return false;
                r.SetU32(cfg::kTargetIp, u32);
                continue;
            case 11:
                // Port 0 fails the whole request, including the items already applied to the copy.
                if (!DSreadUShort(in, &u16) || u16 == 0) return false;
                r.SetU16(cfg::kTargetPort, u16);
                continue;
            case 18: case 19: case 23:
                if (!DSreadUShort(in, &u16)) return false;
                r.SetU16(item == 18 ? cfg::kRxWindow : item == 19 ? cfg::kTxWindow : cfg::kMtu, u16);
                continue;
            case 8: case 9:
                if (!DSreadString(in, text, 101)) return false;
                if (item == 8) {
                    HBRASetGroupNameInConfig(&r, text);
                } else {
                    HBRASetUniqueNameInConfig(&r, text);
                }
                continue;
            case 12: case 20:
                if (!DSreadString(in, text, 42)) return false;
                r.SetText(item == 12 ? cfg::kTargetPassword : cfg::kMgmtPassword, cfg::kPasswordWidth, text);
                continue;
            case 13:
                if (!DSreadString(in, text, 101)) return false;
                // An empty name leaves the stored one alone, while a name the setter rejects fails
                // the request.
                if (*text && !HBRASetTargetServerDNSName(&r, text)) return false;
                continue;
            case 14:
                if (!DSreadString(in, text, 42)) return false;
                // The id is set only while the record has none, and a text of 20 or more
                // characters is passed over. Neither case fails the request. "AB12" is handed on
                // as "TRVAB12".
                if (r.Text(cfg::kBoardId, cfg::kBoardIdWidth).empty() && strlen(text) < 20) {
                    r.SetText(cfg::kBoardId, cfg::kBoardIdWidth, std::string("TRV") + text);
                }
                continue;
            case 15:
                if (!DSreadString(in, text, sizeof text)) return false;
                // Read only to move past the text, so that the next id is found where it starts;
                // the value is not used.
                continue;
            case 16: case 24: case 25:
                if (!DSreadUShort(in, &u16)) return false;
                SetFlag(&r, item == 16 ? cfg::kFlagDhcp : item == 24 ? cfg::kFlagAutoFw : cfg::kFlagManualVls, u16);
                continue;
            case 17: {
                uint16_t count = 0;
                // Any length other than 6 is refused, since exactly 6 bytes are copied into the
                // record.
                if (!DSreadUShort(in, &count) || count != 6) return false;
                uint8_t mac[6];
                if (!ReadDataInputStreamObject(in, mac, 6)) return false;
                memcpy(r.bytes + cfg::kMac, mac, 6);
                continue;
            }
            default:
                // The size of an unknown item cannot be told, so nothing after it could be
                // located. The items before it are still stored.
                break;
        }
        break;  // the first unknown item ends the walk
    }
    return HBRAUpdateCfg(r);
}

}  // namespace

std::vector<uint8_t> ProcessManagementPacket(uint32_t senderAddress, int senderPort, const uint8_t* bytes,
                                             int length) {
    DataInputStream in;
    InitDataInputStream(&in, bytes, length);
    uint32_t magic = 0;
    uint16_t id = 0;
    uint32_t session = 0;
    // The short-circuit order is also the order of the fields on the wire: magic, id, session
    // number. The output stream does not exist yet, so this return has nothing to free.
    if (!DSreadUnsigned(&in, &magic) || magic != kManagementMagic || !DSreadUShort(&in, &id) ||
        !DSreadUnsigned(&in, &session)) {
        return {};
    }
    DataOutputStream out;
    // Past this point the paths meet at FreeDataOutputStream below; a return added in between
    // would skip it.
    if (!InitDataOutputStream(&out, kReplyCapacity)) return {};
    bool reply = true;
    if (id == kMgmtIdentify) {
        char given[64] = {};
        bool readable = true;
        // A packet that ends after the session number leaves the given text empty; a string that
        // cannot be read is refused.
        if (in.position < in.length) readable = DSreadString(&in, given, sizeof given) == 1;
        bool match = readable && SamePassword(given, HBRAGetPassword());
        if (match) {
            std::lock_guard<std::mutex> lock(sessionMutex);
            // Replaces the session before it, so an earlier client's number stops working at once.
            // A refused identify leaves the current session untouched.
            current = Session{NewSessionNumber(), senderAddress, senderPort};
            InitManagementPacket(&out, kMgmtIdentified, current.number);
        } else {
            InitManagementPacket(&out, kMgmtIdentifyRefused, 0);
        }
        if (match) {
            ItemString(&out, 21, GetOSType());
            ItemString(&out, 22, "HBRA");
            ItemString(&out, 2, SoftwareVersion());
        }
    } else {
        Session s;
        {
            std::lock_guard<std::mutex> lock(sessionMutex);
            s = current;
        }
        // The test for 0 is needed because an empty Session would otherwise match a packet with
        // number, address and port all 0.
        bool owner = s.number != 0 && session == s.number && senderAddress == s.address && senderPort == s.port;
        if (!owner) {
            // A sender without the session gets silence, not an error reply.
            reply = false;
        } else {
            switch (id) {
                case kMgmtReadConfig:
                    InitManagementPacket(&out, kMgmtConfig, s.number);
                    WriteConfigItems(&out);
                    break;
                case kMgmtWriteConfig:
                    // The update runs while the arguments are evaluated, before the header is
                    // written, so the reply id can carry its outcome.
                    InitManagementPacket(&out, UpdateCurrentConfig(&in) ? kMgmtWritten : kMgmtWriteFailed, s.number);
                    break;
                case kMgmtReboot:
                    InitManagementPacket(&out, kMgmtRebooting, s.number);
                    // This only records the wish, so the reply is still completed and returned.
                    RequestReboot(0);
                    break;
                case kMgmtFactoryDefaults:
                    HBRASetDefaultConfig();
                    InitManagementPacket(&out, kMgmtDefaulted, s.number);
                    RequestReboot(0);
                    break;
                case kMgmtStatus: {
                    AgentHooks hooks = GetAgentHooks();
                    // Without a hook the reply is still sent, with the values of a default
                    // StatusResults.
                    StatusResults results = hooks.lastResults ? hooks.lastResults() : StatusResults{};
                    InitManagementPacket(&out, kMgmtStatusReply, s.number);
                    ItemString(&out, 2, SoftwareVersionText());
                    ItemU32(&out, 1000, GetRunTime());
                    ItemU32(&out, 1001, results.testsCompleted);
                    ItemU32(&out, 1002, results.lastRtt);
                    // The reply's speed items are 32 bits: a faster link reads as their maximum.
                    ItemU32(&out, 1005, SaturatedU32(results.lastUploadSpeed));
                    ItemU32(&out, 1006, results.lastUploadLineSpeed);
                    ItemU32(&out, 1003, SaturatedU32(results.lastDownloadSpeed));
                    ItemU32(&out, 1004, results.lastDownloadLineSpeed);
                    break;
                }
                default:
                    reply = false;
                    break;
            }
        }
    }
    std::vector<uint8_t> result;
    // The bytes are copied out before the stream is freed. An overflowed reply is dropped whole,
    // not sent cut short.
    if (reply && !DSoverflowed(&out)) result.assign(out.buffer, out.buffer + out.count);
    FreeDataOutputStream(&out);
    return result;
}

// Puts the number back to 0, so requests other than identify go unanswered until a new session
// opens.
void CloseManagementSession() {
    std::lock_guard<std::mutex> lock(sessionMutex);
    current = Session{};
}

// A later request overwrites the delay of an earlier one, and the flag stays raised from then on.
void RequestReboot(int delayMs) {
    rebootDelay.store(delayMs);
    rebootRequested.store(true);
}

// The delay is filled in even when no reboot is pending, so only the return value tells whether
// one is. It is 0 before the first request.
bool RebootRequested(int* delayMs) {
    if (delayMs) *delayMs = rebootDelay.load();
    return rebootRequested.load();
}

// The date and time are those of this file's own compilation, so rebuilding other files does not
// change them. Text that does not fit is cut to size - 1 characters and still terminated.
void FormatSWVersion(char* out, int size) {
    if (!out || size <= 0) return;
    snprintf(out, static_cast<size_t>(size), "%s  Built: %s %s", SoftwareVersion(), __DATE__, __TIME__);
}

}  // namespace Trevanta
