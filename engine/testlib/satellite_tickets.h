#pragma once
// The satellite's start tickets, which spread its clients' tests over time, and its table of
// users logged in for protected pages. Ticket state and users change under one satellite mutex;
// every function is safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace Trevanta {

constexpr int kDefaultHoldoffMs = 8000;
constexpr int kMaxHoldoffMs = 300000;
constexpr uint32_t kSatUserIdleMs = 300000;
constexpr size_t kMaxSatUsers = 64;

// Seconds from the authorisation ("testdelay=", "maxtestdelay="); return the value set in ms.
int SetTestHoldoffDefault(int seconds);
int SetTestHoldoffMax(int seconds);
// Back to the defaults, no grant remembered (tests, agent teardown).
void ResetSatelliteTickets();

// The wait in ms before this client's test may start, or -1 when refused. "delaymax" and
// "delaynext" in `query` are clamped to 0..the maximum hold-off before any sum.
int ProcessTicketRequest(std::string_view query);
// The ticket reply text ("%08X,<wait>" or "%08X,MAX"), logging the grant or refusal.
std::string TicketReply(std::string_view query, uint32_t clientAddress);
int GetTicketCount();

// A known user (address and key), dropping users idle for kSatUserIdleMs; refreshes its time.
bool FindUser(uint32_t address, std::string_view key);
// Adds (address, key) unless known; the oldest user goes when kMaxSatUsers are listed.
void AddLoggedInUser(uint32_t address, std::string_view key);
void ClearSatelliteUsers();

}  // namespace Trevanta
