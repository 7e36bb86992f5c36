#pragma once
// The secret texts a writing trace listener hides in messages (the user's password during a
// login). A secret reaches a message raw, percent-encoded in a URL (%20 for a blank, hex
// digits of either case) or form-encoded (+ for a blank); every spelling is hidden.
//
// Not synchronised: the owning listener guards it with the trace lock.

#include <string>
#include <vector>

namespace QV {

class TraceMasks {
public:
    // Replaces the hidden texts by `text` in all its spellings. A null or empty text hides
    // nothing; the replacement is kept only with a text (a null replacement stands for "").
    void Set(const char* text, const char* replacement);
    void Clear() { masks_.clear(); }
    bool IsEmpty() const { return masks_.empty(); }

    // `message` with every occurrence of a hidden text replaced, scanning left to right in one
    // pass and preferring the longest spelling at each position, so a replacement is never
    // scanned again and no part of a spelling survives.
    std::string Apply(const std::string& message) const;

    const std::vector<std::string>& Spellings() const { return masks_; }
    const std::string& Replacement() const { return replacement_; }

private:
    std::vector<std::string> masks_;  // longest first, no duplicates
    std::string replacement_;
};

}  // namespace QV
