// Tokenizes arbitrary bytes: no crash, no hang, no read outside the input. Along the way
// every start or empty-element tag is replayed once through SetNextToken (it must come
// back identical) and, when the input's bytes say so, a start tag is taken whole with
// GetFullToken (its text must be the input's bytes from that tag on). The tokenizer's list mode
// must hand out the same tokens and attributes as its map mode (xml_attribute_list_check.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/qv_istream.h"
#include "foundation/xml_tokenizer.h"
#include "engine/foundation/xml_attribute_list_check.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool SameAttributes(QV::QvStringMap const& a, QV::QvStringMap const& b) {
    if (a.Size() != b.Size()) {
        return false;
    }
    QV::QvMapPosition pos = a.GetStartPosition();
    QV::QvString key;
    QV::QvString value;
    while (a.GetNext(pos, key, value)) {
        QV::QvString const* other = b.Find(key);
        if (other == nullptr || !(*other == value)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QV::QvString input;
    input.SetString(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    std::string_view const bytes = input.View();
    std::string const listed = QV::testing::CheckListedAttributes(input, 2 * size + 4);
    if (!listed.empty()) {
        std::fprintf(stderr, "list mode differs from the map: %s\n", listed.c_str());
        std::abort();
    }

    QV::QvIStringStream stream(&input);
    QV::XmlTokenizer tokenizer;
    Check(tokenizer.Parse(&stream) == 0);

    // Every valid token consumes input, and each tag is replayed at most once.
    size_t const limit = 2 * size + 4;
    int lastReplayed = -1;
    for (size_t n = 0;; ++n) {
        Check(n <= limit);
        QV::XmlToken const token = *tokenizer.GetNextToken();
        if (token.IsInvalid()) {
            // Invalid tokens repeat.
            Check(tokenizer.GetNextToken()->type == token.type);
            break;
        }
        bool const tag = token.type == QV::XmlToken::kStartElement || token.type == QV::XmlToken::kEmptyElement;
        if (!tag) {
            continue;
        }
        Check(token.offset >= 1 && static_cast<size_t>(token.offset) <= size && bytes[token.offset - 1] == '<');
        if (token.offset > lastReplayed) {
            lastReplayed = token.offset;
            Check(tokenizer.SetNextToken(token) == 0);
            QV::XmlToken const* again = tokenizer.GetNextToken();
            Check(again->type == token.type && again->offset == token.offset && again->name == token.name &&
                  again->text.View() == token.text.View() && SameAttributes(again->attributes, token.attributes));
        }
        if (token.type == QV::XmlToken::kStartElement && static_cast<size_t>(token.offset) < size &&
            (data[token.offset] & 1) != 0) {
            QV::XmlToken const* full = tokenizer.GetFullToken(token);
            if (full->IsEOF()) {
                break;
            }
            Check(full->type == QV::XmlToken::kStartElement && full->name == token.name);
            std::string_view const text = full->text.View();
            Check(bytes.substr(token.offset - 1, text.size()) == text);
            Check(text.find(std::string("</") + static_cast<const char*>(token.name)) != std::string_view::npos);
        }
    }
    return 0;
}
