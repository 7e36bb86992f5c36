#pragma once
// The start ticket a busy test server uses to delay or refuse a test. Safe from any thread.

#include <atomic>
#include <functional>
#include <string>

#include "testlib/server_record.h"

namespace Trevanta {

// The delay in ms the server asks for: 0 for none (or a failed request), -1 when it refuses.
// `stopped`, when given, ends the request as the HTTP client's GET does (then 0).
int GetServerTicketDelay(const ServerRecord& server, const std::function<bool()>& stopped = {});
// The ticket reply's delay: -1 when it says "max" (any case), else the number after the first
// comma in ms (0 when none or negative, at most an hour).
int DecodeTicketReply(std::string body);
// Asks for the ticket and waits a positive delay out in 100 ms steps of the engine clock, ending
// early when `*stop` is set. `*delay` gets the delay, `*start` the ticks when the wait ended.
// 0 when the server refused, 1 otherwise.
int WaitTestStart(const ServerRecord& server, int* delay, uint32_t* start, const std::atomic<int>* stop);

}  // namespace Trevanta
