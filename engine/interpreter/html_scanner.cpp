/*
 * Answers questions about a stored page by moving byte indexes through its text. find_tag yields
 * the index of an element's name, and find_tag_contents and attribute_of start from that index to
 * reach the element's text or an attribute value; the getters chain these calls, cut out the span
 * and strip its CDATA markers. The public scans of html open a Query first, so nested calls draw
 * on the budget of the outermost one, and their searches are paid for through Charge. Form stores
 * a form's contents as a page of its own and scans them with the same methods.
 */
#include "interpreter/html_scanner.h"

#include <string>

namespace QV {

namespace {

constexpr uint32_t npos = html::npos;

// Character sets of the scans. White space is space, tab, CR and LF.
constexpr std::string_view kNameEnd = " \t\r\n/<>";
constexpr std::string_view kAttribWordEnd = " \t\r\n/=<>";
constexpr std::string_view kBareValueEnd = " \t\r\n/>";
// Leaves out the slash, so that a bare value such as a/b is compared whole in find_attrib_value.
constexpr std::string_view kMatchedValueEnd = " \t\r\n>";
constexpr std::string_view kEqualsSearch = " \t\r\n=>";
constexpr std::string_view kEqualsOrEnd = "=>";

constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ASCII only, on the byte as unsigned: bytes from 0x80 are neither letters nor digits.
bool IsAlnum(char c)
{
    unsigned char const u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Bytes from 0x80 pass through unchanged, so multi-byte characters match only byte for byte,
// whatever the locale.
char Lower(char c)
{
    unsigned char const u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<char>(u + ('a' - 'A')) : c;
}

uint32_t ScanFind(std::string_view s, char c, uint32_t from)
{
    if (from >= s.size()) {
        return npos;
    }
    size_t const i = s.find(c, from);
    return i == std::string_view::npos ? npos : static_cast<uint32_t>(i);
}

uint32_t ScanFind(std::string_view s, std::string_view what, uint32_t from)
{
    if (from > s.size()) {
        return npos;
    }
    size_t const i = s.find(what, from);
    return i == std::string_view::npos ? npos : static_cast<uint32_t>(i);
}

uint32_t ScanFindFirstOf(std::string_view s, std::string_view set, uint32_t from)
{
    if (from >= s.size()) {
        return npos;
    }
    size_t const i = s.find_first_of(set, from);
    return i == std::string_view::npos ? npos : static_cast<uint32_t>(i);
}

// First index at or after `from` that is not white space; s.size() when none.
uint32_t ScanSkipWhite(std::string_view s, uint32_t from)
{
    uint32_t i = from;
    while (i < s.size() && IsWhite(s[i])) {
        ++i;
    }
    return i;
}

bool NameAt(std::string_view s, uint32_t offset, std::string_view name)
{
    // The offset is checked first because the unsigned subtraction after it would wrap for an
    // offset beyond the end.
    if (offset > s.size() || s.size() - offset < name.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (Lower(s[offset + i]) != Lower(name[i])) {
            return false;
        }
    }
    return true;
}

// An empty, reversed or overlong range gives an empty string, so the span of an element without
// text needs no special case.
QvString Slice(std::string_view s, uint32_t start, uint32_t end)
{
    QvString out;
    if (start < end && end <= s.size()) {
        out.SetString(s.data() + start, end - start);
    }
    return out;
}

// Removes every occurrence of `pattern`, also those that earlier removals bring together, in one
// pass: the output acts as a stack and drops the pattern whenever it ends with it.
std::string RemoveAll(std::string_view text, std::string_view pattern)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (out.size() >= pattern.size() &&
            std::string_view(out).substr(out.size() - pattern.size()) == pattern) {
            // With the pattern "ab", the text "aabb" grows to "aab", shrinks to "a", grows to "ab"
            // and shrinks to nothing.
            out.resize(out.size() - pattern.size());
        }
    }
    return out;
}

QvString FromStd(std::string const& s)
{
    QvString out;
    out.SetString(s.data(), static_cast<uint32_t>(s.size()));
    return out;
}

}  // namespace

// Charges a search after it has run: the cost is the distance from its start to the hit, or to the
// end of the text on a miss. A hit at 104 from 100 costs 4; a miss from 100 in a text of 1000
// bytes costs 900.
uint32_t html::Charge(std::string_view s, uint32_t from, uint32_t found) const
{
    uint64_t const end = found == npos ? s.size() : found;
    uint64_t const cost = end > from ? end - from : 0;
    if (cost > bytesLeft_) {
        // The remainder is forfeited, so a later, shorter search cannot live on it and keep the
        // query going.
        bytesLeft_ = 0;
        return npos;
    }
    bytesLeft_ -= cost;
    return found;
}

uint32_t html::Find(std::string_view s, char c, uint32_t from) const
{
    return Charge(s, from, ScanFind(s, c, from));
}

uint32_t html::Find(std::string_view s, std::string_view what, uint32_t from) const
{
    return Charge(s, from, ScanFind(s, what, from));
}

uint32_t html::FindFirstOf(std::string_view s, std::string_view set, uint32_t from) const
{
    return Charge(s, from, ScanFindFirstOf(s, set, from));
}

uint32_t html::SkipWhite(std::string_view s, uint32_t from) const
{
    uint32_t const found = ScanSkipWhite(s, from);
    // A spent budget looks like the end of the text, which the callers already test for after
    // skipping white space; npos never reaches them as an index.
    return Charge(s, from, found) == npos ? static_cast<uint32_t>(s.size()) : found;
}

bool string_ncomp(const QvString& text, uint32_t offset, const QvString& name)
{
    return NameAt(text.View(), offset, name.View());
}

// Copies the text before, inside and after each section in one pass. The output is not scanned
// again, and an opening marker inside a section is kept as part of its contents.
QvString strip_cdata(const QvString& text)
{
    std::string_view const s = text.View();
    if (s.find(kCdataOpen) == std::string_view::npos) {
        return text;
    }
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    for (;;) {
        size_t const open = s.find(kCdataOpen, i);
        if (open == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, open - i));
        size_t const body = open + kCdataOpen.size();
        size_t const close = s.find(kCdataClose, body);
        if (close == std::string_view::npos) {
            out.append(s.substr(body));
            break;
        }
        out.append(s.substr(body, close - body));
        i = close + kCdataClose.size();
    }
    return FromStd(out);
}

QVRESULT html::init(const QvString& text)
{
    // A text of exactly the limit is kept whole. The limit also keeps every index far below npos,
    // so the 32-bit casts and the "+ 1" steps in the scans cannot overflow.
    cut_ = text.GetLength() > kMaxDocumentBytes;
    if (cut_) {
        text_.SetString(text.View().data(), kMaxDocumentBytes);
    } else {
        text_ = text;
    }
    return QV_OK;
}

void html::reset()
{
    text_.Empty();
    cut_ = false;
}

QvString html::Body() const { return text_; }

// Walks from one "<" to the next and applies the filters from cheap to costly: name, attribute
// name, attribute value, contents. The two attribute filters are independent, so the wanted value
// may belong to a different attribute than the wanted name.
uint32_t html::find_tag(const QvString& tag, const QvString& atname, const QvString& atvalue,
                        const QvString& contains, uint32_t start) const
{
    Query const query(*this);
    std::string_view const s = View();
    uint32_t p = start;
    for (;;) {
        uint32_t const lt = Find(s, '<', p);
        if (lt == npos || !Step()) {
            return npos;
        }
        if (s.substr(lt, kCdataOpen.size()) == kCdataOpen) {
            uint32_t const end = Find(s, kCdataClose, lt + static_cast<uint32_t>(kCdataOpen.size()));
            if (end == npos) {
                // Without a closing marker the rest of the text belongs to the section, so no
                // element can follow.
                return npos;
            }
            p = end;
            continue;
        }
        uint32_t const nameStart = SkipWhite(s, lt + 1);
        if (nameStart >= s.size()) {
            return npos;
        }
        if (!IsAlnum(s[nameStart])) {
            // Close tags, declarations and processing instructions are no elements.
            p = nameStart;
            // The search resumes on the rejected byte, not behind it, because that byte may itself
            // be the "<" that opens the next tag.
            continue;
        }
        uint32_t const nameEnd = FindFirstOf(s, kNameEnd, nameStart);
        if (nameEnd == npos) {
            return npos;
        }
        // Set before the filters run, so each "continue" below moves on past this name.
        p = nameEnd;
        // The length test demands the whole name: the filter "a" does not accept an element named
        // "area".
        if (tag.GetLength() != 0 &&
            (nameEnd - nameStart != tag.GetLength() || !NameAt(s, nameStart, tag.View()))) {
            continue;
        }
        if (atname.GetLength() != 0 && find_attrib(atname, nameEnd) == npos) {
            continue;
        }
        if (atvalue.GetLength() != 0 && find_attrib_value(atvalue, nameEnd) == npos) {
            continue;
        }
        if (contains.GetLength() != 0) {
            // Strict, so an element without a close tag fails this filter even when the caller
            // would read its text to the end. The comparison below is case-sensitive and sees the
            // raw text, CDATA markers included.
            loc_loc const span = find_tag_contents(tag, nameStart, true);
            if (span.IsNone() ||
                s.substr(span.start, span.end - span.start).find(contains.View()) == std::string_view::npos) {
                continue;
            }
        }
        return nameStart;
    }
}

uint32_t html::find_tag_n(const QvString& tag, const QvString& atname, const QvString& atvalue,
                          const QvString& contains, int n) const
{
    // Opened here so that all n + 1 searches share one budget instead of each getting a full one.
    Query const query(*this);
    if (n < 0) {
        return npos;
    }
    uint32_t found = npos;
    uint32_t from = 0;
    for (int i = 0; i <= n; ++i) {
        found = find_tag(tag, atname, atvalue, contains, from);
        if (found == npos) {
            return npos;
        }
        // The index found is that of the name, already behind its "<", so one byte further is
        // enough to avoid finding the same element again.
        from = found + 1;
    }
    return found;
}

// When the budget runs out, the elements counted so far are the result.
int html::get_element_count(const QvString& tag, const QvString& atname, const QvString& atvalue,
                            const QvString& contains) const
{
    Query const query(*this);
    int count = 0;
    uint32_t from = 0;
    for (;;) {
        uint32_t const found = find_tag(tag, atname, atvalue, contains, from);
        if (found == npos) {
            return count;
        }
        ++count;
        from = found + 1;
    }
}

html::loc_loc html::find_tag_contents(const QvString& tag, uint32_t nameStart, bool strict) const
{
    Query const query(*this);
    std::string_view const s = View();
    uint32_t const gt = Find(s, '>', nameStart);
    if (gt == npos) {
        return loc_loc::None();
    }
    if (gt > 0 && s[gt - 1] == '/') {
        // An element closed by its own slash has an empty span, not None, so it counts as found
        // even in strict mode.
        return loc_loc{gt, gt};
    }
    QvString name = tag;
    // An empty filter matches elements of different names, so the name is read from the text;
    // without it the close tag could not be paired.
    if (name.GetLength() == 0) {
        uint32_t end = FindFirstOf(s, kBareValueEnd, nameStart);
        if (end == npos) {
            end = static_cast<uint32_t>(s.size());
        }
        name = Slice(s, nameStart, end);
    }
    uint32_t const contentsStart = gt + 1;
    QvString const none;

    // Every element of the same name that opens before a close tag nests one level deeper; the
    // element's own close tag is the one that brings the depth back to zero. Both searches are
    // cached while they still lie ahead, so the walk is linear in the text.
    uint32_t pos = contentsStart;
    // For an outer div whose contents start at 5, with an inner div named at 7 and closed at 12,
    // and the outer close at 19: the open at 7 lies before 12 and raises the depth to 1, the close
    // at 12 lowers it to 0, and the close at 19 then ends the span as 5 to 19.
    uint32_t close = npos;
    uint32_t open = npos;
    bool closeStale = true;
    bool openStale = true;
    uint32_t depth = 0;
    for (;;) {
        if (!Step()) {
            return loc_loc::None();
        }
        if (closeStale) {
            close = find_close_tag(name, pos);
            closeStale = false;
        }
        if (close == npos) {
            if (strict) {
                return loc_loc::None();
            }
            return loc_loc{contentsStart, static_cast<uint32_t>(s.size())};
        }
        if (openStale) {
            open = find_tag(name, none, none, none, pos);
            openStale = false;
        }
        if (open != npos && open < close) {
            uint32_t const openGt = Find(s, '>', open);
            // A nested element closed by its own slash has no close tag to wait for, so it must
            // not raise the depth.
            bool const empty = openGt != npos && s[openGt - 1] == '/';
            if (!empty) {
                ++depth;
            }
            pos = open + 1;
            // Only the open is searched again; the cached close lies behind it and remains the
            // next one.
            openStale = true;
            continue;
        }
        if (depth == 0) {
            return loc_loc{contentsStart, close};
        }
        --depth;
        pos = close + 1;
        // The cached open, if there is one, lies beyond this close and stays valid, and a cached
        // npos stays true for the rest of the text.
        closeStale = true;
    }
}

// Accepts white space on both sides of the slash. The result is the index of the "<", so it serves
// directly as the exclusive end of the contents.
uint32_t html::find_close_tag(const QvString& tag, uint32_t start) const
{
    Query const query(*this);
    std::string_view const s = View();
    std::string_view const t = tag.View();
    uint32_t pos = start;
    for (;;) {
        uint32_t const lt = Find(s, '<', pos);
        if (lt == npos || !Step()) {
            return npos;
        }
        uint32_t const q = SkipWhite(s, lt + 1);
        if (q >= s.size()) {
            return npos;
        }
        if (s[q] != '/') {
            pos = q + 1;
            continue;
        }
        uint32_t const r = SkipWhite(s, q + 1);
        if (r >= s.size()) {
            return npos;
        }
        if (NameAt(s, r, t)) {
            size_t const after = r + t.size();
            // The byte after the name must end it, or "div" would match the close tag of
            // "divider". The end of the text also counts, as when a page was cut there.
            if (after == s.size() || IsWhite(s[after]) || s[after] == '>') {
                return lt;
            }
        }
        pos = r + 1;
    }
}

// Goes through the tag word by word up to ">" and compares whole words, ASCII case ignored. The
// "=" ends a word, so name="q" is read as the word name followed by the word ="q".
uint32_t html::find_attrib(const QvString& name, uint32_t start) const
{
    Query const query(*this);
    std::string_view const s = View();
    uint32_t pos = start;
    for (;;) {
        pos = SkipWhite(s, pos);
        if (pos >= s.size() || s[pos] == '>' || !Step()) {
            return npos;
        }
        // Starting one byte further guarantees progress when pos stands on "=" or "/", which are
        // themselves word ends.
        uint32_t const wordEnd = FindFirstOf(s, kAttribWordEnd, pos + 1);
        if (wordEnd == npos) {
            return npos;
        }
        if (wordEnd - pos == name.GetLength() && NameAt(s, pos, name.View())) {
            return pos;
        }
        pos = wordEnd;
    }
}

// Goes from one "=" to the next and compares the value behind it, ASCII case ignored, whatever the
// attribute is called.
uint32_t html::find_attrib_value(const QvString& value, uint32_t start) const
{
    Query const query(*this);
    std::string_view const s = View();
    uint32_t pos = start;
    for (;;) {
        uint32_t const eq = FindFirstOf(s, kEqualsOrEnd, pos);
        if (eq == npos || s[eq] == '>' || !Step()) {
            return npos;
        }
        uint32_t const v = SkipWhite(s, eq + 1);
        if (v >= s.size()) {
            return npos;
        }
        uint32_t valueStart = v;
        uint32_t valueEnd;
        if (s[v] == '"' || s[v] == '\'') {
            valueStart = v + 1;
            valueEnd = Find(s, s[v], valueStart);
        } else {
            valueEnd = FindFirstOf(s, kMatchedValueEnd, v);
        }
        if (valueEnd == npos) {
            return npos;
        }
        if (valueEnd - valueStart == value.GetLength() && NameAt(s, valueStart, value.View())) {
            return valueStart;
        }
        // Resuming at the value's end steps over any "=" or ">" inside a quoted value, which would
        // otherwise be taken for markup.
        pos = valueEnd > eq ? valueEnd : eq + 1;
    }
}

uint32_t html::find_equal_before_endtag(uint32_t start) const
{
    Query const query(*this);
    std::string_view const s = View();
    uint32_t const i = FindFirstOf(s, kEqualsSearch, start);
    if (i == npos || s[i] == '>') {
        return npos;
    }
    if (s[i] == '=') {
        return i;
    }
    // After white space only an "=" will do: for the attribute checked in "checked value=1" the
    // next byte is the v of value, so checked has no value.
    uint32_t const next = SkipWhite(s, i);
    return (next < s.size() && s[next] == '=') ? next : npos;
}

// A quoted value ends only at the quote character that opened it, so the other kind may occur
// inside. Empty quotes give a span of length zero, which is not None; a missing closing quote
// gives None.
html::loc_loc html::find_contents_before_endtag(uint32_t start) const
{
    Query const query(*this);
    std::string_view const s = View();
    uint32_t const v = SkipWhite(s, start);
    if (v >= s.size()) {
        return loc_loc::None();
    }
    uint32_t valueStart = v;
    uint32_t valueEnd;
    if (s[v] == '"' || s[v] == '\'') {
        valueStart = v + 1;
        valueEnd = Find(s, s[v], valueStart);
    } else {
        valueEnd = FindFirstOf(s, kBareValueEnd, v);
    }
    if (valueEnd == npos) {
        return loc_loc::None();
    }
    return loc_loc{valueStart, valueEnd};
}

// Finds the name, then its "=", then the value, each step starting where the last one ended. An
// elementStart of npos is accepted, so callers can pass on a failed search unchecked.
QvString html::attribute_of(uint32_t elementStart, const QvString& atname) const
{
    Query const query(*this);
    if (elementStart == npos) {
        return QvString();
    }
    uint32_t const at = find_attrib(atname, elementStart);
    if (at == npos) {
        return QvString();
    }
    uint32_t const eq = find_equal_before_endtag(at);
    if (eq == npos) {
        return QvString();
    }
    loc_loc const span = find_contents_before_endtag(eq + 1);
    if (span.IsNone()) {
        return QvString();
    }
    return strip_cdata(Slice(View(), span.start, span.end));
}

QvString html::get_element(const QvString& tag, const QvString& atname, const QvString& atvalue,
                           const QvString& contains, int n, bool strict) const
{
    Query const query(*this);
    uint32_t const at = find_tag_n(tag, atname, atvalue, contains, n);
    if (at == npos) {
        return QvString();
    }
    loc_loc const span = find_tag_contents(tag, at, strict);
    if (span.IsNone()) {
        return QvString();
    }
    return strip_cdata(Slice(View(), span.start, span.end));
}

QvString html::get_attrib(const QvString& tag, const QvString& atname, const QvString& contains,
                          int n, bool anyTag) const
{
    Query const query(*this);
    QvString const none;
    // The attribute filter decides what n counts. With two inputs of which only the second has a
    // name, n = 0 gives that name when anyTag is false and "" when it is true.
    uint32_t const at = find_tag_n(tag, anyTag ? none : atname, none, contains, n);
    return attribute_of(at, atname);
}

Form html::get_form() const
{
    Query const query(*this);
    QvString const none;
    QvString const formTag("form");
    // Not strict, so a form that is never closed extends to the end of the page.
    QvString const contents = get_element(formTag, none, none, none, 0, false);
    QvString const action = get_attrib(formTag, QvString("action"), none, 0, false);
    QvString const method = get_attrib(formTag, QvString("method"), none, 0, false);
    Form form;
    form.Init(contents, action, method);
    return form;
}

QvString html::uncomment(const QvString& text)
{
    std::string_view const s = text.View();
    if (s.find("<!--") == std::string_view::npos && s.find("-->") == std::string_view::npos) {
        return text;
    }
    // The order matters to the result: closers are removed from the text that the first pass
    // leaves, which can contain closers that removing an opener has joined.
    std::string const openersGone = RemoveAll(s, "<!--");
    return FromStd(RemoveAll(openersGone, "-->"));
}

void Form::Init(const char* contents, const char* action, const char* method)
{
    QvString body(contents);
    // Makes the contents this object's own page, so the inherited scans see the inside of the form
    // and not the page around it.
    init(body);
    action_ = action;
    method_ = method;
}

// Name and value are read from the same element index, which keeps them paired when an input lacks
// one of them. Repeated names stay as separate pairs, and a spent budget ends the list early.
std::vector<std::pair<QvString, QvString>> Form::Inputs() const
{
    Query const query(*this);
    std::vector<std::pair<QvString, QvString>> inputs;
    QvString const none;
    QvString const inputTag("input");
    QvString const nameAttr("name");
    QvString const valueAttr("value");
    uint32_t from = 0;
    for (;;) {
        uint32_t const at = find_tag(inputTag, none, none, none, from);
        if (at == npos) {
            return inputs;
        }
        QvString name = attribute_of(at, nameAttr);
        if (name.GetLength() != 0) {
            inputs.emplace_back(std::move(name), attribute_of(at, valueAttr));
        }
        from = at + 1;
    }
}

QvString Form::VarsStr() const
{
    std::string out;
    for (auto const& [name, value] : Inputs()) {
        // Inputs returns no empty names, so the output is non-empty after the first pair and this
        // test alone places the separators: a with 1 and b without a value give "a=1&b=".
        if (!out.empty()) {
            out += '&';
        }
        out.append(name.View());
        out += '=';
        out.append(value.View());
    }
    return FromStd(out);
}

}  // namespace QV
