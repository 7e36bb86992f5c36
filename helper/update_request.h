#pragma once
// The one request the update helper understands and its reply, as they travel in a single
// SOCK_SEQPACKET packet: a run of "key" NUL "value" NUL pairs. Paths cannot hold a NUL, so no
// quoting is needed, and a packet is read whole or not at all.
//
// Written by the application's installer, read by Patchling. Plain functions, safe from any
// thread.

#include <optional>
#include <string>
#include <string_view>

namespace TamselHelper {

// Largest packet either side accepts; the helper refuses anything longer unread.
inline constexpr size_t kMaxPacketBytes = 16 * 1024;

// The socket the installed helper listens on and the text of its reply.
inline constexpr char kSocketPath[] = "/run/com.tamsel.Patchling.sock";
inline constexpr char kReplyText[] = "Got request.";
// The reply to a connection the helper will not take a request from (an empty packet, too many
// open connections of one user).
inline constexpr char kRefusalText[] = "Refused.";
inline constexpr char kOperationUpdate[] = "update";

struct UpdateRequest {
    std::string operation;        // "update", the only operation
    std::string updatePath;       // the new bundle in its temporary unpack folder
    std::string dataDir;          // the requester's data folder
    std::string installDir;       // the folder that receives the installed bundle
    std::string installFileName;  // name of the installed bundle ("Tamsel Skylet.app")
    std::string appPID;           // the requester's process id in decimal
};

// The packet for `request`.
std::string EncodeRequest(const UpdateRequest& request);

// Reads a packet. Every one of the six keys must be present exactly once and nothing else;
// values hold no NUL. On failure returns nothing and sets `why`.
std::optional<UpdateRequest> DecodeRequest(std::string_view packet, std::string& why);

// The reply packet ("reply" = `text`) and its reader: the value of "reply", or nothing
// when the packet is not a well-formed one-key reply.
std::string EncodeReply(std::string_view text = kReplyText);
std::optional<std::string> DecodeReply(std::string_view packet);

}  // namespace TamselHelper
