#pragma once
// Every QVRESULT value the engine uses, grouped by area.
// A QVRESULT is a 32-bit word: the top bit marks failure, the high bits name the area.

#include <cstdint>

typedef uint32_t QVRESULT;

namespace QV {

inline constexpr bool Failed(QVRESULT r) { return (r & 0x80000000u) != 0; }
inline constexpr bool Succeeded(QVRESULT r) { return (r & 0x80000000u) == 0; }

// ---- Generic -------------------------------------------------------------
inline constexpr QVRESULT QV_OK = 0x00000000u;
inline constexpr QVRESULT QV_E_FAIL = 0x80000000u;          // generic failure
inline constexpr QVRESULT QV_E_INVALIDARG = 0x80000002u;    // input of the wrong shape
inline constexpr QVRESULT QV_E_TIMEOUT = 0x80000007u;       // semaphore wait timed out

// ---- Threads (0xD003xxxx) --------------------------------------------------

// ---- HTTP client (0xD002xxxx; 0x50020000 = completed with a status other than 200/302) --

// ---- IP configuration (0xD006xxxx) ------------------------------------------

// ---- Interpreter (0x2001xxxx success, 0xA001xxxx failures and control codes) --

}  // namespace QV
