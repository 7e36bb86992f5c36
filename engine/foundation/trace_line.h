#pragma once
// The trace line that the writing listeners produce, one per event:
//   <timestamp>,<module>,<severity>,0x<code>,0x<thread>,"<message>",(<file>::<line>)CR LF
// for example
//   12/08/2026 01:11:33.123000,-0500,HTTP,E,0xd0020002,0x00001a2b,"Time-out",(http_request::42)
// The timestamp holds one comma of its own (before the UTC offset). Pure functions; safe
// from any thread.

#include <cstdint>
#include <string>

#include "foundation/tracer.h"

namespace QV {

// "E" when the error bit is set, else "W" for the warning bit, else "I" (also for type 0).
char TraceSeverityLetter(TraceEventTypes type);

// Every double quote written twice, so the message stays one CSV field.
std::string DoubleTraceQuotes(const char* message);

struct TraceLineFields {
    const char* timestamp = "";
    const char* module = "";      // only its first 4 characters are written, padded to 3
    TraceEventTypes type = 0;
    uint32_t code = 0;
    uint32_t thread = 0;
    const char* message = "";     // written as it is: quote it and mask it beforehand
    const char* file = "";
    int line = 0;
};

// The whole line, CR LF included.
std::string FormatTraceLine(const TraceLineFields& fields);

}  // namespace QV
