/*
 * Converts requests and replies to and from flat packets of NUL-terminated keys and values. Both
 * encoders append pairs to a string; both decoders split the packet into views first and then
 * check the keys. Only the form is judged here: an empty or unsuitable value decodes without
 * complaint, so its meaning is left to the caller.
 */
#include "update_request.h"

#include <array>
#include <utility>
#include <vector>

namespace TamselHelper {
namespace {

using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;

void Append(std::string& out, std::string_view key, std::string_view value) {
    out.append(key);
    out.push_back('\0');
    out.append(value);
    out.push_back('\0');
}

// Splits "k\0v\0k\0v\0"; false when the packet does not end in a complete pair.
bool Split(std::string_view packet, Pairs& pairs) {
    // For "a\0b\0" the key ends at 1, the value at 3, and `pos` becomes 4, the packet's size,
    // which ends the loop. The views point into `packet` and hold only while its bytes do.
    size_t pos = 0;
    while (pos < packet.size()) {
        size_t const keyEnd = packet.find('\0', pos);
        if (keyEnd == std::string_view::npos) return false;
        size_t const valueEnd = packet.find('\0', keyEnd + 1);
        if (valueEnd == std::string_view::npos) return false;
        pairs.emplace_back(packet.substr(pos, keyEnd - pos), packet.substr(keyEnd + 1, valueEnd - keyEnd - 1));
        pos = valueEnd + 1;
    }
    return true;
}

}  // namespace

std::string EncodeRequest(const UpdateRequest& request) {
    std::string out;
    Append(out, "operation", request.operation);
    Append(out, "updatePath", request.updatePath);
    Append(out, "dataDir", request.dataDir);
    Append(out, "installDir", request.installDir);
    Append(out, "installFileName", request.installFileName);
    Append(out, "appPID", request.appPID);
    return out;
}

std::optional<UpdateRequest> DecodeRequest(std::string_view packet, std::string& why) {
    if (packet.size() > kMaxPacketBytes) {
        why = "packet too long";
        return std::nullopt;
    }
    Pairs pairs;
    // Split accepts an empty packet as zero pairs, so emptiness is tested separately; otherwise it
    // would be reported as a missing key.
    if (packet.empty() || !Split(packet, pairs)) {
        why = "malformed packet";
        return std::nullopt;
    }
    UpdateRequest request;
    // Ties each key to the member it fills. `seen` uses the same indexes, so its size must grow
    // with this table.
    std::array<std::pair<std::string_view, std::string*>, 6> const fields = {{
        {"operation", &request.operation},
        {"updatePath", &request.updatePath},
        {"dataDir", &request.dataDir},
        {"installDir", &request.installDir},
        {"installFileName", &request.installFileName},
        {"appPID", &request.appPID},
    }};
    std::array<bool, 6> seen{};
    for (auto const& [key, value] : pairs) {
        size_t i = 0;
        while (i < fields.size() && fields[i].first != key) ++i;
        if (i == fields.size()) {
            why = "unknown key \"" + std::string(key) + "\"";
            return std::nullopt;
        }
        if (seen[i]) {
            why = "repeated key \"" + std::string(key) + "\"";
            return std::nullopt;
        }
        seen[i] = true;
        // Copies the bytes, so the result does not depend on the packet's buffer.
        fields[i].second->assign(value);
    }
    // Unknown and repeated keys were refused above, so this completes the "exactly once" rule; the
    // first gap in table order is the one reported.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i]) {
            why = "missing key \"" + std::string(fields[i].first) + "\"";
            return std::nullopt;
        }
    }
    return request;
}

std::string EncodeReply(std::string_view text) {
    std::string out;
    Append(out, "reply", text);
    return out;
}

std::optional<std::string> DecodeReply(std::string_view packet) {
    Pairs pairs;
    // The pair count is tested before `pairs[0]` is read, which also turns away an empty packet.
    if (packet.size() > kMaxPacketBytes || !Split(packet, pairs) || pairs.size() != 1 || pairs[0].first != "reply") {
        return std::nullopt;
    }
    return std::string(pairs[0].second);
}

}  // namespace TamselHelper
