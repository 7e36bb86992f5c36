#pragma once
// A data file that does not read whole is kept for a look at what happened, under its name
// followed by ".damaged" (replacing an older one), and never read or rotated into a backup again:
// its owner starts that file afresh. Reentrant; safe from any thread.

#include <string>

namespace QV {

inline constexpr char kDamagedSuffix[] = ".damaged";

// Renames `path` to `path` + ".damaged"; when that fails the file is removed. True when it was
// kept aside.
bool SetAsideDamagedFile(std::string const& path);

// Sets `path` aside as above, puts an empty file in its place (so its owner's next save is not
// taken for the damaged one) and traces both under `module`. False when the empty file cannot be
// made.
bool StartDamagedFileAfresh(std::string const& path, char const* module);

}  // namespace QV
