#pragma once
// The tokenizer's list mode (XmlTokenizer::ListAttributes) must hand out exactly what its map
// mode does: the same tokens, and for every tag read the same attributes (names first read in
// the same order, each with the map's value). The directory reader relies on it. Used by the
// tokenizer's unit test and its fuzz target; a string saying what differs, empty when nothing.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/qv_istream.h"
#include "foundation/xml_tokenizer.h"

namespace QV::testing {

inline std::string CheckListedAttributes(QvString const& text, size_t maxTokens) {
    QvIStringStream mapStream(&text);
    QvIStringStream listStream(&text);
    XmlTokenizer mapped;
    XmlTokenizer listed;
    listed.ListAttributes(true);
    mapped.Parse(&mapStream);
    listed.Parse(&listStream);
    int repeats = 0;
    for (size_t n = 0; n < maxTokens; ++n) {
        XmlToken const& a = *mapped.GetNextToken();
        XmlToken const& b = *listed.GetNextToken();
        std::string const at = "token " + std::to_string(n) + " (" + std::string(a.name.View()) + ")";
        if (a.type != b.type || a.offset != b.offset || a.name.View() != b.name.View() || a.text.View() != b.text.View()) {
            return at + ": the tokens differ";
        }
        if (b.attributes.Size() != 0) {
            return at + ": list mode filled the map";
        }
        // An unknown token lists what was read before the fault, as the map holds it, and so
        // does each repeat of it.
        std::vector<std::string_view> names;
        std::string why;
        listed.VisitListedAttributes([&](std::string_view name, std::string const& value) {
            names.push_back(name);
            QvString key;
            key.SetString(name.data(), static_cast<uint32_t>(name.size()));
            QvString const* inMap = a.attributes.Find(key);
            if (why.empty() && (inMap == nullptr || inMap->View() != value)) {
                why = at + ": attribute " + std::string(name) + " differs";
            }
            std::string const* found = listed.ListedAttribute(name);
            if (why.empty() && (found == nullptr || *found != value)) {
                why = at + ": ListedAttribute(" + std::string(name) + ") differs";
            }
        });
        if (!why.empty()) {
            return why;
        }
        if (names.size() != a.attributes.Size()) {
            return at + ": " + std::to_string(names.size()) + " attributes listed, " + std::to_string(a.attributes.Size()) +
                   " in the map";
        }
        std::vector<QvString> const& order = mapped.AttributeNames();
        for (size_t i = 0; i < names.size() && i < order.size(); ++i) {
            if (order[i].View() != names[i]) {
                return at + ": attributes listed out of reading order";
            }
        }
        if (a.IsInvalid()) {
            // Both repeat it: compared once more, then done.
            if (repeats++ > 0) {
                return std::string();
            }
        }
    }
    return std::string();
}

}  // namespace QV::testing
