#pragma once
// JSONHelper: a small reader for the three JSON shapes the engine's servers and files
// use, and the escaper every JSON writer of the engine applies to string values.
//
// Shapes read:
//   - a flat object of name/value pairs           -> QvMapStringToString
//   - an object whose values are arrays of strings -> QvMapStringToArrayOfStrings
//   - an object whose values are arrays of flat objects with string values
//                                                  -> QvMapStringToArrayOfObjects
//
// Values of the flat reader are raw text: everything between the ":" and the "," or
// "}" that ends the value, blanks and the quotes of a string value included, nothing
// unescaped. Commas and braces inside quoted strings (a backslash escapes the next
// byte) and inside nested objects or arrays do not end a value: a nested object or
// array is taken whole, as raw text.
//
// Names, array elements and the values of objects inside arrays are quoted strings;
// their text is taken as written except that \" stands for a double quote (so \\ stays
// two backslashes and \n stays backslash-n).
//
// Blanks, for every skipping rule here, are space, TAB, CR and LF.
//
// The readers add to the map they are given (inserting or replacing by name) and never
// empty it; a read that fails part-way leaves the pairs read so far in it. Results:
//   0                the text was read completely
//   QV_E_INVALIDARG  the text (trimmed) does not start with "{": not an object
//   QV_E_FAIL        the text is malformed (also an object without any pair)
// Every reader makes one pass and ends on every input; nothing recurses.
//
// No state: callers make a local instance. Safe from any thread on distinct arguments.

#include "foundation/qv_array.h"
#include "foundation/qv_map.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {

class JSONHelper {
public:
    QVRESULT JsonObjectToMapOfStringToString(QvString text, QvMapStringToString& map);
    QVRESULT JsonObjectToMapOfStringToArrayStrings(QvString text, QvMapStringToArrayOfStrings& map);
    QVRESULT JsonObjectToMapOfStringToArrayObjects(QvString text, QvMapStringToArrayOfObjects& map);

    // Escapes `text` in place for use inside a JSON string: backslash and double quote
    // are escaped, 0x08 0x09 0x0A 0x0C 0x0D become \b \t \n \f \r, other bytes below
    // 0x20 become \u00XX (upper-case hex); everything else, "/", 0x7F and bytes from
    // 0x80 (UTF-8) included, passes unchanged.
    void EscapeControlCharacters(QvString& text);

    // Scanning steps of the readers. `position` is a byte index into `text`; a step that
    // fails leaves it where it was.

    // Skips blanks, then reads one quoted string into `name` (appending) and moves past
    // its closing quote. False when no quote follows the blanks or the string is not
    // closed.
    bool GetKeyName(QvString text, int& position, QvString& name);
    // Skips blanks; when `delimiter` follows, moves past it and returns true.
    bool MovePastDelimiter(char delimiter, QvString text, int& position);
    // Moves past blanks.
    void SkipWhitespace(QvString text, int& position);
    // Reads a raw value into `value` (replacing it) and stops on the "," or "}" that
    // ends it, or at the end of the text. False when the position is at or past the end,
    // when the text ends inside a quoted string or a nested object or array, or when a
    // closing bracket or brace has no opener or closes the other kind.
    bool GetValue(QvString text, int& position, QvString& value);
    // Skips blanks, then reads "[" string, string ... "]" (an empty array included)
    // appending to `array`, and moves past the "]".
    bool GetArray(QvString text, int& position, QvArray<QvString>& array);
    // Skips blanks, then reads "[" {..}, {..} ... "]" (an empty array and empty objects
    // included), each object of quoted names and quoted string values, appending to
    // `array`, and moves past the "]".
    bool GetArray(QvString text, int& position, QvArray<QvMapStringToString>& array);

private:
    bool GetFlatStringObject(QvString const& text, int& position, QvMapStringToString& object);
};

}  // namespace QV
