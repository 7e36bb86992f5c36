/*
 * Reads JSON objects into maps by moving a byte index forward through the text, and escapes text
 * for writing JSON. The three readers share ReadObject, which trims the text and then loops over
 * name, colon, value and separator; they differ only in the callback that reads and stores a
 * value. The steps pass the index on by reference, so each has to leave it exactly where the next
 * one expects to start. Arrays go through ReadArray, which takes its element reader in the same
 * way.
 */
#include "foundation/json_helper.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace QV {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The readable text and its length (taken without a scan, so that each step costs only
// the bytes it reads); a position outside it reads nothing.
struct Cursor {
    explicit Cursor(QvString const& text)
        : data(text.View().data()), length(static_cast<uint32_t>(text.View().size())) {}
    bool Inside(int position) const { return position >= 0 && static_cast<uint32_t>(position) < length; }
    char const* data;
    uint32_t length;
};

int SkipBlanks(Cursor const& c, int position) {
    while (c.Inside(position) && IsBlank(c.data[position])) {
        ++position;
    }
    return position;
}

// Reads the quoted string whose opening quote is at `position`; on success returns the
// index just past the closing quote, else -1.
int ReadQuoted(Cursor const& c, int position, std::string& out) {
    for (int i = position + 1; c.Inside(i); ++i) {
        char const ch = c.data[i];
        if (ch == '"') {
            return i + 1;
        }
        if (ch == '\\') {
            // A backslash as the last byte has nothing to escape, and the string cannot be closed
            // any more.
            if (!c.Inside(i + 1)) {
                return -1;
            }
            char const next = c.data[i + 1];
            // Only \" loses its backslash; any other pair is copied as two bytes, so a\"b\n is
            // read as a"b\n.
            if (next != '"') {
                out += '\\';
            }
            out += next;
            // Steps over the escaped byte so that it is not examined again. In "x\\" the first
            // backslash consumes the second, and the quote after them closes the string.
            ++i;
            continue;
        }
        out += ch;
    }
    return -1;
}

QvString ToQvString(std::string const& s) {
    QvString result;
    result.SetString(s.data(), static_cast<uint32_t>(s.size()));
    return result;
}

// Trims the text and checks that it opens an object. Returns the index after "{" or -1.
int OpenObject(QvString& text) {
    text.Trim();
    return text.GetAt(0) == '{' ? 1 : -1;
}

// After a member's value: "," (moved past, more follows) or "}" (done).
enum class AfterValue { kMore, kDone, kBad };

AfterValue NextMember(Cursor const& c, int& position) {
    position = SkipBlanks(c, position);
    if (!c.Inside(position)) {
        return AfterValue::kBad;
    }
    if (c.data[position] == '}') {
        ++position;
        return AfterValue::kDone;
    }
    if (c.data[position] == ',') {
        ++position;
        return AfterValue::kMore;
    }
    return AfterValue::kBad;
}

// The loop shared by the three readers; `readValue(position, name)` reads and stores one
// member's value.
template <typename ReadValue>
QVRESULT ReadObject(JSONHelper& helper, QvString text, ReadValue&& readValue) {
    int position = OpenObject(text);
    if (position < 0) {
        return QV_E_INVALIDARG;
    }
    // Made only after OpenObject has trimmed the text, because the cursor keeps a raw pointer and
    // length that a later change to the text would leave stale.
    Cursor const c(text);
    for (;;) {
        QvString name;
        // `{}` fails here because "}" is not a quote, and so does a comma with no member after it.
        // An empty name is refused as well.
        if (!helper.GetKeyName(text, position, name) || name.GetLength() == 0) {
            return QV_E_FAIL;
        }
        if (!helper.MovePastDelimiter(':', text, position)) {
            return QV_E_FAIL;
        }
        if (!readValue(text, position, name)) {
            return QV_E_FAIL;
        }
        switch (NextMember(c, position)) {
            case AfterValue::kDone:
                return QV_OK;
            case AfterValue::kBad:
                return QV_E_FAIL;
            case AfterValue::kMore:
                break;
        }
    }
}

}  // namespace

QVRESULT JSONHelper::JsonObjectToMapOfStringToString(QvString text, QvMapStringToString& map) {
    return ReadObject(*this, text, [this, &map](QvString const& t, int& position, QvString const& name) {
        QvString value;
        // GetValue skips no blanks and keeps the quotes: in {"a": "x"} the stored value is the
        // four bytes from the blank after the colon to the closing quote.
        if (!GetValue(t, position, value)) {
            return false;
        }
        map.SetAt(name, value);
        return true;
    });
}

QVRESULT JSONHelper::JsonObjectToMapOfStringToArrayStrings(QvString text, QvMapStringToArrayOfStrings& map) {
    return ReadObject(*this, text, [this, &map](QvString const& t, int& position, QvString const& name) {
        // A new array for each member, because GetArray appends and would otherwise carry the
        // elements of one name over to the next.
        QvArray<QvString> array;
        if (!GetArray(t, position, array)) {
            return false;
        }
        map.SetAt(name, array);
        return true;
    });
}

QVRESULT JSONHelper::JsonObjectToMapOfStringToArrayObjects(QvString text, QvMapStringToArrayOfObjects& map) {
    return ReadObject(*this, text, [this, &map](QvString const& t, int& position, QvString const& name) {
        // The element type selects the GetArray overload that reads flat objects.
        QvArray<QvMapStringToString> array;
        if (!GetArray(t, position, array)) {
            return false;
        }
        map.SetAt(name, array);
        return true;
    });
}

void JSONHelper::EscapeControlCharacters(QvString& text) {
    std::string_view const in = text.View();
    if (in.empty()) {
        return;
    }
    // Built apart from `text`, since `in` still points into its bytes while the loop runs.
    std::string out;
    out.reserve(in.size() + 8);
    for (char ch : in) {
        // Bytes from 0x80 can be negative as plain char and would then pass the `< 0x20` test
        // below; as unsigned they are copied unchanged.
        unsigned char const c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
                    out += escaped;
                } else {
                    out += ch;
                }
                break;
        }
    }
    text = ToQvString(out);
}

// Serves for any quoted string, so array elements and the values of flat objects are read with it
// too. The index moves only after the closing quote has been found.
bool JSONHelper::GetKeyName(QvString text, int& position, QvString& name) {
    Cursor const c(text);
    int const start = SkipBlanks(c, position);
    if (!c.Inside(start) || c.data[start] != '"') {
        return false;
    }
    std::string collected;
    int const end = ReadQuoted(c, start, collected);
    if (end < 0) {
        return false;
    }
    // Appends, so callers that want just this string pass an empty one.
    name += ToQvString(collected);
    position = end;
    return true;
}

bool JSONHelper::MovePastDelimiter(char delimiter, QvString text, int& position) {
    Cursor const c(text);
    int const at = SkipBlanks(c, position);
    if (!c.Inside(at) || c.data[at] != delimiter) {
        return false;
    }
    position = at + 1;
    return true;
}

void JSONHelper::SkipWhitespace(QvString text, int& position) {
    Cursor const c(text);
    if (position < 0) {
        return;
    }
    position = SkipBlanks(c, position);
}

// Finds the end of a value without interpreting it, using `open` as a stack of unclosed brackets.
// In {"a":[1,2],"b":3} the comma between 1 and 2 is passed over because "[" is still open; the
// next comma meets an empty stack and ends the value, which is [1,2].
bool JSONHelper::GetValue(QvString text, int& position, QvString& value) {
    Cursor const c(text);
    if (!c.Inside(position)) {
        return false;
    }
    // Openers of the nested objects and arrays the value is inside, innermost last.
    std::string open;
    int i = position;
    for (; c.Inside(i); ++i) {
        char const ch = c.data[i];
        if (ch == '"') {
            // The string is read only to find its end, so that commas and brackets inside it do
            // not count.
            std::string ignored;
            int const end = ReadQuoted(c, i, ignored);
            if (end < 0) {
                return false;
            }
            // Back onto the closing quote, because the loop's own increment then moves past it.
            i = end - 1;
        } else if (ch == '{' || ch == '[') {
            open += ch;
        } else if (ch == '}' || ch == ']') {
            if (open.empty()) {
                if (ch == ']') {
                    // A value here belongs to an object member, so only "}" may end it from
                    // outside.
                    return false;
                }
                break;
            }
            if (open.back() != (ch == '}' ? '{' : '[')) {
                return false;
            }
            open.pop_back();
        } else if (ch == ',' && open.empty()) {
            break;
        }
    }
    if (!open.empty()) {
        return false;
    }
    value.SetString(c.data + position, static_cast<uint32_t>(i - position));
    // Left on the separator, which NextMember consumes. If the text ran out instead, NextMember
    // finds nothing there and the read fails.
    position = i;
    return true;
}

namespace {

// An array of elements that `readOne(text, i, element)` reads one at a time; `array` gets them
// only when the whole array was read.
template <class Element, class ReadOne>
bool ReadArray(QvString const& text, int& position, QvArray<Element>& array, ReadOne readOne) {
    Cursor const c(text);
    if (position < 0) {
        return false;
    }
    // Works on a local index, so `position` is unchanged when the array turns out malformed.
    int i = SkipBlanks(c, position);
    if (!c.Inside(i) || c.data[i] != '[') {
        return false;
    }
    i = SkipBlanks(c, i + 1);
    if (c.Inside(i) && c.data[i] == ']') {
        position = i + 1;
        return true;
    }
    QvArray<Element> read;
    for (;;) {
        // Fresh for each pass, because the element readers add to what they are given.
        Element element;
        if (!readOne(text, i, element)) {
            return false;
        }
        read.Append(element);
        i = SkipBlanks(c, i);
        if (!c.Inside(i)) {
            return false;
        }
        if (c.data[i] == ']') {
            break;
        }
        if (c.data[i] != ',') {
            return false;
        }
        // The next pass demands an element, so ["a",] fails there: "]" opens neither a string nor
        // an object.
        ++i;
    }
    for (Element const& element : read) {
        array.Append(element);
    }
    position = i + 1;
    return true;
}

}  // namespace

bool JSONHelper::GetArray(QvString text, int& position, QvArray<QvString>& array) {
    return ReadArray(text, position, array,
                     [this](QvString const& t, int& i, QvString& element) { return GetKeyName(t, i, element); });
}

// Pairs go into `object` as they are read, so a failure can leave some behind; ReadArray passes a
// temporary element and discards it in that case.
bool JSONHelper::GetFlatStringObject(QvString const& text, int& position, QvMapStringToString& object) {
    Cursor const c(text);
    int i = SkipBlanks(c, position);
    if (!c.Inside(i) || c.data[i] != '{') {
        return false;
    }
    i = SkipBlanks(c, i + 1);
    // An empty object is accepted here, whereas ReadObject refuses one at the top level.
    if (c.Inside(i) && c.data[i] == '}') {
        position = i + 1;
        return true;
    }
    for (;;) {
        QvString name;
        QvString value;
        // The order matters: each call continues from the index the one before it moved, and the
        // first failure stops the rest. Values must be quoted, so {"n":1} is refused.
        if (!GetKeyName(text, i, name) || !MovePastDelimiter(':', text, i) || !GetKeyName(text, i, value)) {
            return false;
        }
        object.SetAt(name, value);
        switch (NextMember(c, i)) {
            case AfterValue::kDone:
                position = i;
                return true;
            case AfterValue::kBad:
                return false;
            case AfterValue::kMore:
                break;
        }
    }
}

bool JSONHelper::GetArray(QvString text, int& position, QvArray<QvMapStringToString>& array) {
    return ReadArray(text, position, array, [this](QvString const& t, int& i, QvMapStringToString& object) {
        return GetFlatStringObject(t, i, object);
    });
}

}  // namespace QV
