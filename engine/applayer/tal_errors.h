#pragma once
// The fixed translation of engine-core results (QvErrors) into the connection manager's
// TalErrors, and the trace names of the status and network-type values. Pure functions: safe
// from any thread.

#include "applayer/tal_api.h"

namespace TamselAppLayer {

// Engine-core result to TalErrors: 0 to 8 stay; the rest by the fixed table; every value
// without an entry (9, 13 to 16, 18, 38, above 39, negative) is TalErrorGeneral.
TalErrors VeskErrorToTalError(int qvError);

// "TalOnline" and so on for 0 to 5; an empty text for any other value.
char const* GetTalNetworkStatusString(int status);

// "TalNetworkTamsel" and so on for 1, 2, 4, 8, 16; an empty text for any other value.
char const* TalNetworkTypeToString(int type);

}  // namespace TamselAppLayer
