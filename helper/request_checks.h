#pragma once
// Every check an update request must pass before the helper takes any step. The checks rely
// only on what the kernel and the file system say (socket credentials, /proc, lstat, realpath),
// never on the requester's word: the pid in the request must be the socket's peer, the bundle
// must lie in a private temporary folder the peer owns, the data folder in the peer's home, and
// the install target is the helper's own configured folder.
//
// Plain functions, called on the helper's one thread.

#include <string>

#include "authority.h"
#include "folder_listing.h"
#include "helper_config.h"
#include "peer_process.h"
#include "update_request.h"

namespace TamselHelper {

// Prefix of the temporary unpack folder's name; mkdtemp adds six characters.
inline constexpr char kTempFolderPrefix[] = "com.tamsel.tamselwifi.";
// The data folder's last two components.
inline constexpr char kDataDirSuffix[] = "/Tamsel/Tamsel Skylet";

// Empty when `request` may be carried out for `peer`; otherwise the reason for refusing it.
// The authority is asked last, once every local check passed.
std::string CheckRequest(const UpdateRequest& request, const PeerIdentity& peer, const HelperConfig& config,
                         Authority& authority);

// True when `path` is absolute, has no empty, "." or ".." component, and its existing part
// resolves to itself (no symbolic link anywhere on the way).
bool IsCanonicalPath(const std::string& path);

// True for a plain bundle name: "<name>.app", no '/', no leading '.', no control characters.
bool IsPlainBundleName(const std::string& name);

}  // namespace TamselHelper
