#pragma once
// The UDP management protocol that reads and changes the configuration record. Packets are
// built and read with the data streams (big-endian): 32-bit magic 0x5AA97BDE, 16-bit message
// id, 32-bit session number, then items (16-bit item id and a value). No socket listens for
// them in this system: a caller hands a packet in and gets the reply back.
//
// A session opens only when the identify request carries the management password; its number
// comes from getrandom and it belongs to the sender's address and port. Every other request
// must come from that sender with that number. The session state sits under its own mutex;
// safe from any thread.

#include <cstdint>
#include <vector>

namespace Trevanta {

constexpr uint32_t kManagementMagic = 0x5AA97BDE;

enum ManagementRequest : uint16_t {
    kMgmtIdentify = 1,
    kMgmtReadConfig = 2,
    kMgmtWriteConfig = 3,
    kMgmtReboot = 4,
    kMgmtFactoryDefaults = 5,
    kMgmtStatus = 11,
};

enum ManagementReply : uint16_t {
    kMgmtIdentified = 32769,
    kMgmtConfig = 32770,
    kMgmtWritten = 32771,
    kMgmtRebooting = 32772,
    kMgmtDefaulted = 32773,
    kMgmtStatusReply = 32779,
    kMgmtIdentifyRefused = 36865,
    kMgmtWriteFailed = 36867,
};

// The reply to one packet (at most 1024 bytes); empty when there is none (bad magic, unknown
// request, no session, or a reply that would not fit).
std::vector<uint8_t> ProcessManagementPacket(uint32_t senderAddress, int senderPort, const uint8_t* bytes,
                                             int length);
// Ends the current session (the agent's stop; tests).
void CloseManagementSession();

// A reboot asked by a management packet: whether one is pending and its delay.
void RequestReboot(int delayMs);
bool RebootRequested(int* delayMs);
// "<version>  Built: <date> <time>".
void FormatSWVersion(char* out, int size);

}  // namespace Trevanta
