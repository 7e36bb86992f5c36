/*
 * Holds the message texts in three constant arrays and finds one by its code. Each array is
 * wrapped in a table of pointer and row count, and LookupScriptMessage scans whichever table it is
 * given. The caller must choose the table that fits the code, because the same number can mean
 * different things: 102 is a failed login among the exit codes but a successful authentication
 * among the status codes.
 */
#include "interpreter/message_tables.h"

namespace QV {

namespace {

// Codes from 0x80000000 up do not fit int32_t, and a braced initializer rejects such a narrowing.
// The explicit cast makes them negative: 0xA0010001 becomes -1610547199. Codes to be looked up
// must have gone through the same conversion.
constexpr int32_t C(uint32_t v) { return static_cast<int32_t>(v); }

// Rows need not be sorted, and the last two are out of numeric order, so the lookup cannot be
// changed to a binary search without reordering them.
const ScriptMessage kErrorRows[] = {
    {0, "OK"},
    {C(0x20010000u), "Function execution complete"},
    {C(0x20010002u), "Block execution complete"},
    {C(0xA0010001u), "General script error"},
    {C(0xA0010002u), "Command not implemented"},
    {C(0xA0010003u), "Undefined Variable Name"},
    {C(0xA0010004u), "Invalid Variable Name"},
    {C(0xA0012711u), "Script Cancelled"},
    {C(0xA0012714u), "Bad If-Condition"},
    {C(0xA0012715u), "Bad Else"},
    {C(0xA0012716u), "Bad Exit-If"},
    {C(0xA0012717u), "Bad Exit-While"},
    {C(0xA0012718u), "Bad Exit-Switch"},
    {C(0xA0012719u), "Bad Exit-For"},
    {C(0xA001271Au), "Bad For-Next"},
    {C(0xA001271Bu), "Bad Call"},
    {C(0xA001271Cu), "Bad Jump"},
    {C(0xA001271Du), "No Configuration Loaded"},
    {C(0xA0012720u), "Function Unresolved"},
    {C(0xA0012721u), "Error Parsing Script"},
    {C(0xA0012722u), "Invalid Command Paramteres"},
    {C(0xA0012723u), "Missing Command Parameters"},
    {C(0xA0012724u), "Divide by Zero error"},
    {C(0xA0012725u), "End of File encountered"},
    {C(0xA0012726u), "Undefined Token"},
    {C(0xA0012774u), "Execute ExitSwitch"},
    {C(0xA0012775u), "Execute Exit-If"},
    {C(0xA0012776u), "Execute While"},
    {C(0xA0012777u), "Execute For"},
    {C(0xA0012778u), "Execute Next"},
    {C(0xA0012779u), "Execute JumpExit"},
    {C(0xA001277Au), "Execute Return"},
    {C(0xA001277Bu), "Execute Exit"},
    {C(0xA0012AF7u), "Interpreter is currently busy executing another script"},
    {C(0xA0014E20u), "No Script"},
    {C(0xA0012729u), "Script timeout"},
    {C(0xA001272Au), "Can't set a read-only environment variable"},
};

// Negative codes here also appear in kStatusRows, but some texts differ in punctuation: -121 and
// -131 have no final period here and have one there. Sharing the rows would change the output.
const ScriptMessage kExitRows[] = {
    {0, "Default Success Code."},
    {50, "Login Success ( Deprecated, do not use )."},
    {100, "Login failed, AAA server sent Access REJECT."},
    {102, "Login failed, AAA error or timeout."},
    {150, "Login Success."},
    {201, "Authentication pending."},
    {255, "Error in Authentication gateway."},
    {-101, "Authentication ( during Association stage, i.e. WPA/802.1x ) required, but not possible or insufficient parameters."},
    {-102, "Authentication ( during Association stage, i.e. WPA/802.1x ) failed."},
    {-103, "Failed to associate to signal."},
    {-111, "Failed to obtain or set IP information."},
    {-121, "UAM ( Web based login ) has failed"},
    {-131, "Probe failed"},
    {-133, "Probe Indeterminate Negative"},
    {-141, "Failed to ping gateway"},
    {-142, "Failed to reach internet beyond gateway"},
    {-151, "UAM logout failed"},
    {-153, "Failed to release IP Settings."},
    {-154, "Could not dis-associate."},
    {-170, "CAPTCHA required."},
    {-171, "User input required."},
};

// Several steps use one number with both signs, plus for success and minus for failure, such as
// 151 and -151 for the logout or 160 and -160 for a click-through network. The sign must therefore
// survive up to the lookup.
const ScriptMessage kStatusRows[] = {
    {0, "No status."},
    {100, "Associating to signal."},
    {101, "Authenticating ( during Association stage, i.e. WPA/802.1x )."},
    {102, "Authentication succeeded."},
    {103, "Associated to Signal."},
    {110, "Obtaining or setting IP Address."},
    {111, "IP Settings completed successfully."},
    {120, "Starting UAM ( Web based login )."},
    {121, "UAM ( Web based login ) success."},
    {131, "Probe success."},
    {141, "Check success, seeing gateway ( i.e. could ping or ARP default gw )."},
    {142, "Check success, seeing internet past gateway ( i.e. could see server on the Internet )."},
    {150, "UAM Logging out."},
    {151, "UAM Logout succeeded."},
    {152, "Releasing IP Settings."},
    {153, "IP Settings released."},
    {154, "Dis-association complete."},
    {160, "Click through network, connection succeeded."},
    {-101, "Authentication ( during Association stage, i.e. WPA/802.1x ) required, but not possible or insufficient parameters."},
    {-102, "Authentication ( during Association stage, i.e. WPA/802.1x ) failed.."},
    {-103, "Failed to associate to signal."},
    {-111, "Failed to obtain or set IP information."},
    {-121, "UAM ( Web based login ) has failed."},
    {-131, "Probe failed."},
    {-133, "Probe Indeterminate Negative"},
    {-141, "Failed to ping gateway."},
    {-142, "Failed to reach internet beyond gateway."},
    {-151, "UAM logout failed."},
    {-153, "Failed to release IP Settings."},
    {-154, "Could not dis-associate."},
    {-160, "Click through network, connection failed."},
    {-161, "Network not responding."},
    {-162, "Closed network."},
    {-170, "CAPTCHA required."},
    {-171, "User input required."},
};

// Adding or removing a row stops the build until the count here is changed too. Only the number of
// rows is checked, so a duplicate code would go unnoticed.
static_assert(sizeof(kErrorRows) / sizeof(kErrorRows[0]) == 37);
static_assert(sizeof(kExitRows) / sizeof(kExitRows[0]) == 21);
static_assert(sizeof(kStatusRows) / sizeof(kStatusRows[0]) == 35);

}  // namespace

// The header's extern declarations give these const objects external linkage; without them they
// would be private to this source file. Their initializers are constant expressions, so the tables
// are ready before any constructor of a static object runs.
const ScriptMessageTable ErrorMessages = {kErrorRows, sizeof(kErrorRows) / sizeof(kErrorRows[0])};
const ScriptMessageTable ExitMessages = {kExitRows, sizeof(kExitRows) / sizeof(kExitRows[0])};
const ScriptMessageTable StatusMessages = {kStatusRows, sizeof(kStatusRows) / sizeof(kStatusRows[0])};

const char* LookupScriptMessage(const ScriptMessageTable& table, int32_t code)
{
    // The scan stops at the first match, so a later row with the same code would be unreachable.
    // In ExitMessages, 201 is found at the sixth row, while 200 passes all 21 rows without a
    // match.
    for (size_t i = 0; i < table.count; ++i) {
        if (table.rows[i].code == code) {
            return table.rows[i].text;
        }
    }
    // No row has an empty text, so for these tables "" means that the code is unknown. Returned
    // pointers refer to string literals: they stay valid for the whole run and must not be freed.
    return "";
}

}  // namespace QV
