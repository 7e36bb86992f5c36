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
inline constexpr QVRESULT QV_E_RADIO_LOCKED = 0x80000004u;  // the radio cannot change its power state now
inline constexpr QVRESULT QV_E_TIMEOUT = 0x80000007u;       // semaphore wait timed out

// ---- Threads (0xD003xxxx) --------------------------------------------------
inline constexpr QVRESULT QV_THREAD_WAIT_TIMEOUT = 0xD0030003u;  // the thread function still runs
inline constexpr QVRESULT QV_THREAD_NOT_RUNNING = 0xD0030004u;   // the thread function is not running

// ---- Files (0xD007xxxx) ----------------------------------------------------
inline constexpr QVRESULT QV_FILE_E_BAD_PATH = 0xD0070001u;   // empty path or no folder part usable
inline constexpr QVRESULT QV_FILE_E_CREATE = 0xD0070002u;     // the temporary file could not be made
inline constexpr QVRESULT QV_FILE_E_WRITE = 0xD0070003u;      // a write failed or was short
inline constexpr QVRESULT QV_FILE_E_SYNC = 0xD0070004u;       // fsync or close reported an error
inline constexpr QVRESULT QV_FILE_E_RENAME = 0xD0070005u;     // the final rename failed
inline constexpr QVRESULT QV_FILE_E_STATE = 0xD0070006u;      // writer used out of order (not begun, already done)

// ---- Directory store (0x3000xxxx statuses, 0xB000xxxx errors) ----------------
inline constexpr QVRESULT QV_DS_S_NO_UPDATE = 0x30000001u;        // the server has no newer directory
inline constexpr QVRESULT QV_DS_S_NOT_DUE = 0x30000002u;          // update neither forced nor due
inline constexpr QVRESULT QV_DS_S_CANCELLED = 0x30000006u;        // the update was cancelled
inline constexpr QVRESULT QV_DS_S_NO_DATA_FILE = 0x30000007u;     // no config.dat (or seed): fall back
inline constexpr QVRESULT QV_DS_E_NOT_FOUND = 0xB0000001u;        // lookup found nothing
inline constexpr QVRESULT QV_DS_E_INVALID_REQUEST = 0xB0000002u;  // the server rejected the request
inline constexpr QVRESULT QV_DS_E_CREATE = 0xB0000003u;           // a directory file could not be created
inline constexpr QVRESULT QV_DS_E_RELOAD = 0xB0000004u;           // the new config.dat was not found on reload
inline constexpr QVRESULT QV_DS_E_HTTP_401 = 0xB0000005u;         // update refused: credentials
inline constexpr QVRESULT QV_DS_E_HTTP_OTHER = 0xB0000006u;       // update: unexpected HTTP status
inline constexpr QVRESULT QV_DS_E_UNREACHABLE = 0xB0000007u;      // update server not reached
inline constexpr QVRESULT QV_DS_E_SERVER = 0xB0000008u;           // update: HTTP 404 or 500-510
inline constexpr QVRESULT QV_DS_E_WRITE = 0xB0000009u;            // a directory file could not be written
inline constexpr QVRESULT QV_DS_E_TRUNCATED = 0xB000000Au;        // document ended inside Add/Remove/Functions
inline constexpr QVRESULT QV_DS_E_NO_DIRECTORY = 0xB000000Bu;     // document holds no directory root
inline constexpr QVRESULT QV_DS_E_DAMAGED = 0xB000000Cu;          // a directory file does not read whole

// ---- HTTP client (0xD002xxxx; 0x50020000 = completed with a status other than 200/302) --
inline constexpr QVRESULT QV_HTTP_S_STATUS = 0x50020000u;             // transfer done, status not 200/302
inline constexpr QVRESULT QV_HTTP_E_UNKNOWN = 0xD0020001u;            // HttpErrorUnknown
inline constexpr QVRESULT QV_HTTP_E_TIMEOUT = 0xD0020002u;            // HttpErrorInternetTimeout (no connect, time-out)
inline constexpr QVRESULT QV_HTTP_E_INVALID_URL = 0xD0020004u;        // HttpErrorInvalidUrl (also an empty URL)
inline constexpr QVRESULT QV_HTTP_E_NAME_NOT_RESOLVED = 0xD0020005u;  // HttpErrorNameNotResolved (host or proxy)
inline constexpr QVRESULT QV_HTTP_E_INVALID_CREDENTIALS = 0xD0020006u;  // HttpErrorInvalidCredentials
inline constexpr QVRESULT QV_HTTP_E_CERT_CA = 0xD002271Au;            // HttpErrorSecInvalidCertCA
inline constexpr QVRESULT QV_HTTP_E_CERT_GENERAL = 0xD002271Du;       // HttpErrorSecCertErrorGeneral
inline constexpr QVRESULT QV_HTTP_E_ABORTED = 0xD002271Fu;            // HttpErrorConnectionAborted (cancelled)

// ---- Login reports and hotspot search (engine core) --------------------------
inline constexpr QVRESULT QV_NUR_E_REGISTRATION = 0xC0000001u;  // resent registration failed or refused
inline constexpr QVRESULT QV_NUR_E_NOT_REGISTERED = 0xC0000002u;  // no registration number: reports wait
inline constexpr QVRESULT QV_HLF_E_NOT_FOUND = 0x80000008u;     // hotspot search: nothing found (404 or no records)

// ---- IP configuration (0xD006xxxx) ------------------------------------------

// ---- Platform geocoding (0xE000xxxx) -----------------------------------------
inline constexpr QVRESULT QV_E_GEOCODE_ERROR = 0xE0000003u;            // the geocoder failed
inline constexpr QVRESULT QV_E_GEOCODE_NO_ADDRESS = 0xE0000004u;       // a position without an address
inline constexpr QVRESULT QV_E_GEOCODE_NOT_IMPLEMENTED = 0xE0000005u;  // no location service here
inline constexpr QVRESULT QV_E_GEOCODE_INDETERMINATE = 0xE0000006u;    // no usable position

// ---- Interpreter (0x2001xxxx success, 0xA001xxxx failures and control codes) --
inline constexpr QVRESULT QV_INT_FUNCTION_COMPLETE = 0x20010000u;  // a function ran to its end
inline constexpr QVRESULT QV_INT_BLOCK_COMPLETE = 0x20010002u;     // a block reached its end tag
inline constexpr QVRESULT QV_INT_E_GENERAL = 0xA0010001u;
inline constexpr QVRESULT QV_INT_E_NOT_IMPLEMENTED = 0xA0010002u;  // element name is no command
inline constexpr QVRESULT QV_INT_E_UNDEFINED_VAR = 0xA0010003u;
inline constexpr QVRESULT QV_INT_E_INVALID_VAR_NAME = 0xA0010004u;
inline constexpr QVRESULT QV_INT_E_CANCELLED = 0xA0012711u;
inline constexpr QVRESULT QV_INT_E_BAD_IF = 0xA0012714u;           // unknown comparison operator
inline constexpr QVRESULT QV_INT_E_BAD_ELSE = 0xA0012715u;
inline constexpr QVRESULT QV_INT_E_BAD_EXITIF = 0xA0012716u;
inline constexpr QVRESULT QV_INT_E_BAD_EXITWHILE = 0xA0012717u;
inline constexpr QVRESULT QV_INT_E_BAD_EXITSWITCH = 0xA0012718u;
inline constexpr QVRESULT QV_INT_E_BAD_EXITFOR = 0xA0012719u;
inline constexpr QVRESULT QV_INT_E_BAD_FORNEXT = 0xA001271Au;
inline constexpr QVRESULT QV_INT_E_BAD_CALL = 0xA001271Bu;         // CALL nested too deeply
inline constexpr QVRESULT QV_INT_E_BAD_JUMP = 0xA001271Cu;         // JUMP nested too deeply
inline constexpr QVRESULT QV_INT_E_NO_CONFIG = 0xA001271Du;
inline constexpr QVRESULT QV_INT_E_FUNCTION_UNRESOLVED = 0xA0012720u;
inline constexpr QVRESULT QV_INT_E_PARSE = 0xA0012721u;            // script text unreadable
inline constexpr QVRESULT QV_INT_E_INVALID_PARAM = 0xA0012722u;
inline constexpr QVRESULT QV_INT_E_MISSING_PARAM = 0xA0012723u;
inline constexpr QVRESULT QV_INT_E_DIVIDE_BY_ZERO = 0xA0012724u;
inline constexpr QVRESULT QV_INT_E_EOF = 0xA0012725u;              // text ended before an end tag
inline constexpr QVRESULT QV_INT_E_UNDEFINED_TOKEN = 0xA0012726u;  // no such credential
inline constexpr QVRESULT QV_INT_E_TIMEOUT = 0xA0012729u;
inline constexpr QVRESULT QV_INT_E_READONLY_ENV = 0xA001272Au;
inline constexpr QVRESULT QV_INT_CTL_EXITSWITCH = 0xA0012774u;     // control codes: negative so they
inline constexpr QVRESULT QV_INT_CTL_EXITIF = 0xA0012775u;         // stop every block until the
inline constexpr QVRESULT QV_INT_CTL_EXITWHILE = 0xA0012776u;      // statement they belong to
inline constexpr QVRESULT QV_INT_CTL_EXITFOR = 0xA0012777u;
inline constexpr QVRESULT QV_INT_CTL_FORNEXT = 0xA0012778u;
inline constexpr QVRESULT QV_INT_CTL_JUMPEXIT = 0xA0012779u;
inline constexpr QVRESULT QV_INT_CTL_RETURN = 0xA001277Au;
inline constexpr QVRESULT QV_INT_CTL_EXIT = 0xA001277Bu;
inline constexpr QVRESULT QV_INT_CTL_ELSE = 0xA001277Cu;
inline constexpr QVRESULT QV_INT_E_BUSY = 0xA0012AF7u;             // a run is in progress
inline constexpr QVRESULT QV_INT_E_NO_SCRIPT = 0xA0014E20u;

}  // namespace QV
