#pragma once
// html: the login scripts' view of a portal page, without a document tree.
//
// The scanner keeps the text of the last page and answers questions about it by scanning the
// text: how many elements of a tag (with optional attribute filters) it holds, the text inside the
// n-th of them, the value of an attribute of the n-th of them, and the page's first form. The scan
// is tolerant: it needs no well-formed markup, compares tag and attribute names without regard to
// case (ASCII only, the same on every machine), skips CDATA sections while looking for tags and
// strips CDATA wrappers from what it returns. Form is the first form of a page: its contents,
// action and method, and its input fields.
//
// Bounds: a page longer than kMaxDocumentBytes is cut to that size when it is stored, so every
// scan works on at most 8 MiB. Every scan moves forward on every step and ends; none recurses.
// Contents of an element are found by counting nested elements of the same name at every depth.
// One query (any public operation, with everything it calls) takes at most kMaxScanSteps tag
// visits and reads at most kMaxScanBytes bytes of text in its searches: a page built to make the
// scans quadratic then finds nothing more instead of holding the script for hours. Real portal
// pages stay far below both budgets.
//
// Positions are unsigned 32-bit byte indexes into the stored text; npos (0xFFFFFFFF) means not
// found. An empty filter text filters nothing.
//
// Threads: a plain value, used by one thread at a time (the interpreter's run thread).

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {

class Form;

class html {
public:
    static constexpr uint32_t npos = 0xFFFFFFFFu;
    // Pages are cut to this many bytes when stored.
    static constexpr uint32_t kMaxDocumentBytes = 8u * 1024 * 1024;
    // Tag visits one query may make.
    static constexpr uint64_t kMaxScanSteps = 8u * 1024 * 1024;
    // Bytes the searches of one query may read (32 times the largest page).
    static constexpr uint64_t kMaxScanBytes = 256ull * 1024 * 1024;

    // A span of the text, end exclusive. (npos, npos) is no span.
    struct loc_loc {
        uint32_t start = 0;
        uint32_t end = 0;
        bool IsNone() const { return start == npos; }
        static loc_loc None() { return loc_loc{npos, npos}; }
    };

    html() = default;
    virtual ~html() = default;
    html(const html&) = default;
    html& operator=(const html&) = default;

    // Stores a copy of `text`, cut to kMaxDocumentBytes. Returns 0.
    QVRESULT init(const QvString& text);
    void reset();
    QvString Body() const;
    // True when init cut the last page it was given.
    bool WasCut() const { return cut_; }

    // Number of elements of `tag` that pass the filters.
    int get_element_count(const QvString& tag, const QvString& atname, const QvString& atvalue,
                          const QvString& contains) const;
    // Text inside the n-th (from 0) matching element, CDATA wrappers stripped; "" when none.
    // `strict`: an element without a close tag has no text (else it runs to the end).
    QvString get_element(const QvString& tag, const QvString& atname, const QvString& atvalue,
                         const QvString& contains, int n, bool strict) const;
    // Value of attribute `atname` of the n-th element of `tag`: with anyTag false the n-th that
    // carries the attribute, with anyTag true the n-th whatever its attributes. CDATA wrappers
    // stripped; "" when there is none or the attribute has no "=".
    QvString get_attrib(const QvString& tag, const QvString& atname, const QvString& contains,
                        int n, bool anyTag) const;
    // The first form of the text.
    Form get_form() const;

    // Index of the name of the first element at or after `start` that passes the filters.
    uint32_t find_tag(const QvString& tag, const QvString& atname, const QvString& atvalue,
                      const QvString& contains, uint32_t start) const;
    // Index of the name of the n-th (from 0) matching element; npos for a negative n.
    uint32_t find_tag_n(const QvString& tag, const QvString& atname, const QvString& atvalue,
                        const QvString& contains, int n) const;
    // The span inside the element whose name starts at `nameStart`.
    loc_loc find_tag_contents(const QvString& tag, uint32_t nameStart, bool strict) const;
    // Index of the "<" of the next close tag of `tag` at or after `start`.
    uint32_t find_close_tag(const QvString& tag, uint32_t start) const;
    // Index of attribute name `name` inside the tag whose name starts at `start`.
    uint32_t find_attrib(const QvString& name, uint32_t start) const;
    // Index of the first attribute value equal to `value` inside the tag from `start`.
    uint32_t find_attrib_value(const QvString& value, uint32_t start) const;
    // Index of the "=" that follows the attribute name at `start`.
    uint32_t find_equal_before_endtag(uint32_t start) const;
    // The span of the attribute value that starts after an "=".
    loc_loc find_contents_before_endtag(uint32_t start) const;

    // Value of attribute `atname` of the element whose name starts at `elementStart`; "" when
    // the element lacks it.
    QvString attribute_of(uint32_t elementStart, const QvString& atname) const;

    // A copy of `text` with every comment opener "<!--" and then every closer "-->" removed
    // (openers that removal brings together are removed too); the text between stays.
    static QvString uncomment(const QvString& text);

protected:
    // Opens a query: the outermost one refills the step budget.
    class Query {
    public:
        explicit Query(const html& page) : page_(page)
        {
            if (page_.queryDepth_++ == 0) {
                page_.stepsLeft_ = kMaxScanSteps;
                page_.bytesLeft_ = kMaxScanBytes;
            }
        }
        ~Query() { --page_.queryDepth_; }
        Query(const Query&) = delete;
        Query& operator=(const Query&) = delete;

    private:
        const html& page_;
    };
    // Takes one step of the budget; false when it is spent.
    bool Step() const
    {
        if (stepsLeft_ == 0) {
            return false;
        }
        --stepsLeft_;
        return true;
    }

    std::string_view View() const { return text_.View(); }

    // The searches of the scans, each charged to the byte budget with the bytes it read. Once
    // the budget is spent they find nothing (npos; SkipWhite: the end of the text).
    uint32_t Find(std::string_view s, char c, uint32_t from) const;
    uint32_t Find(std::string_view s, std::string_view what, uint32_t from) const;
    uint32_t FindFirstOf(std::string_view s, std::string_view set, uint32_t from) const;
    uint32_t SkipWhite(std::string_view s, uint32_t from) const;
    // `found` when the bytes from `from` up to it (the end of the text for npos) fit the budget.
    uint32_t Charge(std::string_view s, uint32_t from, uint32_t found) const;

    QvString text_;
    bool cut_ = false;
    mutable uint64_t stepsLeft_ = kMaxScanSteps;
    mutable uint64_t bytesLeft_ = kMaxScanBytes;
    mutable int queryDepth_ = 0;
};

// `text` without CDATA markers; the contents of each section stay. A section without "]]>"
// loses only its opening marker.
QvString strip_cdata(const QvString& text);
// True when `text` holds `name` at `offset`, ASCII case ignored; false when fewer bytes than the
// name's length remain.
bool string_ncomp(const QvString& text, uint32_t offset, const QvString& name);

// The first form of a page. Being an html, it answers every question above about its contents.
class Form : public html {
public:
    Form() = default;

    // Sets contents, action and method (null reads as "").
    void Init(const char* contents, const char* action, const char* method);
    bool isValid() const { return text_.GetLength() != 0; }
    QvString Action() const { return action_; }
    QvString Method() const { return method_; }

    // The named input fields in document order, each name paired with that input's own value
    // (an input without a value attribute gives ""). Inputs without a name are skipped.
    std::vector<std::pair<QvString, QvString>> Inputs() const;
    // Inputs() joined as name=value pairs with "&", without any encoding.
    QvString VarsStr() const;

private:
    QvString action_;
    QvString method_;
};

}  // namespace QV
