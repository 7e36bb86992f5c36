#pragma once
// Reader of the update service's check reply: an XML document whose element "url" (anywhere;
// the last one wins) names the update archive. Plain functions, safe from any thread.

#include <optional>
#include <string>

namespace SkyletApp {

// Replies longer than this are not read.
inline constexpr size_t kMaxUpdateReplyBytes = 64 * 1024;

struct UpdateReply {
    bool wellFormed = false;  // false: not XML (or too long); nothing else is set
    std::string url;          // text of the last non-empty "url" element; empty when none
};

// No network access and no entity expansion while parsing.
UpdateReply ParseUpdateReply(const std::string& body);

}  // namespace SkyletApp
