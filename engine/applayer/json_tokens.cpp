/*
 * Splits a JSON text into a flat list of byte ranges with jsmn and decodes string escapes when a
 * caller asks for a string's text. Parse fills the list; Raw and Text then cut their answers out
 * of the text by token index. The text is held as a view and not copied, so the caller's buffer
 * must stay alive and unchanged for as long as tokens are read.
 */
#include "applayer/json_tokens.h"

#include <cstdint>

#define JSMN_STATIC
#include <jsmn.h>

#include "foundation/string_conversion_util.h"

namespace TamselAppLayer {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at `at`; -1 when they are not there.
long Hex4(std::string_view s, size_t at) {
    if (at + 4 > s.size()) return -1;
    long v = 0;
    for (size_t i = 0; i < 4; ++i) {
        int const h = HexValue(s[at + i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

}  // namespace

// Each attempt starts over with a fresh parser and array: 256 tokens, then 512. After false the
// token list is empty, so an earlier text's tokens cannot be read against the new one.
bool JsonTokens::Parse(std::string_view json) {
    json_ = json;
    tokens_.clear();
    unsigned room = kInitialTokens;
    for (int attempt = 0; attempt < 2; ++attempt, room *= 2) {
        std::vector<jsmntok_t> tokens(room);
        jsmn_parser parser;
        jsmn_init(&parser);
        int const r = jsmn_parse(&parser, json.data(), json.size(), tokens.data(), room);
        if (r == JSMN_ERROR_NOMEM) continue;
        // An error code carries no token count, so the parser's own position tells how many
        // entries were filled before it stopped.
        unsigned produced = r >= 0 ? static_cast<unsigned>(r) : parser.toknext;
        if (produced > room) produced = room;
        // A container cut short ends with the text; a string or primitive cut short is not
        // walked, nor anything after it.
        for (unsigned i = 0; i < produced; ++i) {
            jsmntok_t t = tokens[i];
            if (t.start < 0 || static_cast<size_t>(t.start) > json.size()) break;
            if (t.end < 0 && (t.type == JSMN_OBJECT || t.type == JSMN_ARRAY)) t.end = static_cast<int>(json.size());
            if (t.end < t.start || static_cast<size_t>(t.end) > json.size()) break;
            tokens_.push_back(Token{static_cast<Type>(t.type), t.start, t.end, t.size});
        }
        return true;
    }
    return false;
}

std::string_view JsonTokens::Raw(int index) const {
    if (index < 0 || index >= Count()) return {};
    Token const& t = tokens_[static_cast<size_t>(index)];
    return json_.substr(static_cast<size_t>(t.start), static_cast<size_t>(t.end - t.start));
}

std::string JsonTokens::Text(int index) const {
    if (!IsString(index)) return std::string();
    std::string_view const s = Raw(index);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char const c = s[i];
        // A backslash that is the last character has nothing to escape and is copied as it stands.
        if (c != '\\' || i + 1 >= s.size()) {
            out += c;
            continue;
        }
        char const e = s[++i];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                long cp = Hex4(s, i + 1);
                if (cp < 0) {
                    out += "\\u";
                    break;
                }
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') {
                    long const low = Hex4(s, i + 3);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        // A surrogate pair forms one code point: D83D DE00 gives 0x10000 + (0x3D
                        // << 10) + 0x200 = 0x1F600. The extra step of 6 skips the second escape.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    }
                }
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
                if (cp == 0) cp = 0xFFFD;                       // never a NUL inside a C text
                QV::StringConversionUtil::AppendUtf8(static_cast<uint32_t>(cp), out);
                break;
            }
            default:
                out += '\\';
                out += e;
                break;
        }
    }
    return out;
}

}  // namespace TamselAppLayer
