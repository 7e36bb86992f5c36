#pragma once
// The device unique id (40 hex digits: the SHA-1 of the first hardware address's text) and the
// board id made from it. Both are made once; safe from any thread.

#include <string>

namespace Trevanta {

// The device unique id; empty when the machine has no hardware address.
std::string GetDeviceUniqueId();
// Replaces the unique id by the SHA-1 of `text`.
void SetUniqueId(const char* text);
// A named satellite's name when one runs; otherwise "TRV" and the last 20 characters of the
// unique id (made once); "TRV" and the local time ("%y%m%d%H%M%S") when the unique id is shorter
// than 11 characters.
std::string HBRAGetBoardUniqueID();
// The name of a satellite server started under a name ("" drops it): the board id while set.
void SetSatelliteName(const std::string& name);

}  // namespace Trevanta
