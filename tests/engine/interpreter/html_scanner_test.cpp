// The portal-page scanner: element counts, element text, attributes and the first form, on small
// HTML fixtures that show each rule.

#include "interpreter/html_scanner.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace QV {
namespace {

std::string S(const QvString& s) { return std::string(s.View()); }

// Passes the length explicitly, so the scanner gets exactly the bytes of `text` without relying on
// a terminator.
html Page(const std::string& text)
{
    html h;
    QvString t;
    t.SetString(text.data(), static_cast<uint32_t>(text.size()));
    h.init(t);
    return h;
}

// One page and one count query. An empty tag, atname, atvalue or contains places no restriction,
// so a row fills in only the filters it is about.
struct CountCase {
    const char* what;
    const char* page;
    const char* tag;
    const char* atname;
    const char* atvalue;
    const char* contains;
    int count;
};

TEST(HtmlScanner, ElementCounts)
{
    // Filters combine with the tag: "contains" looks at the element's text, so an element without
    // close tag has none and counts 0. In the Latin-1 row the tag filter is empty and the count is
    // still 0, so a name that starts with such a letter does not open an element at all. The "t"
    // after each hex escape is deliberate: a letter from a to f there would be read as part of the
    // escape.
    const CountCase cases[] = {
        {"tag names match without case", "<FORM></FORM><Form/><form>", "form", "", "", "", 3},
        {"white space after < still opens an element", "< div>a</div>", "div", "", "", "", 1},
        {"close tags, declarations and PIs are no elements", "</p><!p><?p?><p>", "", "", "", "", 1},
        {"a tag inside CDATA is not counted", "<p/><![CDATA[<p>]]><p/>", "p", "", "", "", 2},
        {"an unterminated CDATA hides the rest", "<p/><![CDATA[<p><p>", "p", "", "", "", 1},
        {"attribute name filter, any case", "<a Href=x><a name=y><a HREF>", "a", "href", "", "", 2},
        {"single and double quotes match the same value", "<i v='x'><i v=\"x\"><i v=x><i v=y>", "i",
         "", "x", "", 3},
        {"a word in a quoted value counts as an attribute name", "<i title='a name b'>", "i", "name",
         "", "", 1},
        {"contains filters on the element text", "<div>abc</div><div>xyz</div>", "div", "", "", "xy",
         1},
        {"contains needs a close tag", "<div>xyz", "div", "", "", "xy", 0},
        {"Latin-1 letters are not case-folded", "<\xC9t></\xC9t><\xE9t>", "", "", "", "", 0},
        {"the name must have the tag's length", "<divx><div><d>", "div", "", "", "", 1},
    };
    for (const CountCase& c : cases) {
        html const h = Page(c.page);
        EXPECT_EQ(h.get_element_count(c.tag, c.atname, c.atvalue, c.contains), c.count) << c.what;
    }
}

// Here n counts from 0, unlike num in the scripts. The strict flag decides about an element that
// is never closed: no text if set, the rest of the page if not.
struct ElementCase {
    const char* what;
    const char* page;
    const char* tag;
    int n;
    bool strict;
    const char* expected;
};

TEST(HtmlScanner, ElementText)
{
    // Pairing goes by depth. In the first row the depth climbs to 3 and falls back to 0 only at
    // the last close tag, so the text includes both inner divs and stops before "6". A
    // self-closing "<div/>" must not raise the depth, or "b" would be followed by the text up to a
    // later close tag. In the CDATA row only the wrapper goes; the "<b>" inside stays as plain
    // text.
    const ElementCase cases[] = {
        {"nested elements are paired by depth at every level",
         "<div>1<div>2<div>3</div>4</div>5</div>6", "div", 0, false, "1<div>2<div>3</div>4</div>5"},
        {"the second element of a nest", "<div>1<div>2<div>3</div>4</div>5</div>6", "div", 1, false,
         "2<div>3</div>4"},
        {"an inner div followed by text", "<div><div>in</div>after</div>tail", "div", 0, true,
         "<div>in</div>after"},
        {"a self-closing inner element does not nest", "<div>a<div/>b</div>c</div>", "div", 0, true,
         "a<div/>b"},
        {"a start tag ending in / has empty contents", "<br/>x</br>", "br", 0, true, ""},
        {"unclosed element runs to the end when not strict", "<form>a<input>", "form", 0, false,
         "a<input>"},
        {"unclosed element has no text when strict", "<form>a<input>", "form", 0, true, ""},
        {"close tag with blanks and capitals", "<b>x< / B >", "b", 0, true, "x"},
        {"CDATA wrappers are stripped", "<p><![CDATA[a<b>]]>c</p>", "p", 0, true, "a<b>c"},
        {"a negative number finds nothing", "<p>x</p>", "p", -1, true, ""},
        {"past the last element finds nothing", "<p>x</p>", "p", 1, true, ""},
        {"an empty tag takes the element's own name", "<q>in</q>", "", 0, true, "in"},
    };
    for (const ElementCase& c : cases) {
        html const h = Page(c.page);
        EXPECT_EQ(S(h.get_element(c.tag, "", "", "", c.n, c.strict)), c.expected) << c.what;
    }
}

// anyTag changes what n counts. On "<i><i v=1><i v=2>" with n = 1, false counts only elements that
// have v and gives "2"; true counts every i and gives "1".
struct AttribCase {
    const char* what;
    const char* page;
    const char* tag;
    const char* atname;
    int n;
    bool anyTag;
    const char* expected;
};

TEST(HtmlScanner, AttributeValues)
{
    // An attribute without "=", an unterminated quote and an element lacking the attribute all
    // read as empty, so the value alone does not tell these cases apart. An unquoted value ends at
    // "/" as well as at white space, which cuts "foo/bar" to "foo".
    const AttribCase cases[] = {
        {"double-quoted", "<a href=\"/x y\">", "a", "href", 0, false, "/x y"},
        {"single-quoted", "<a href='/x'>", "a", "HREF", 0, false, "/x"},
        {"unquoted ends at /", "<a href=foo/bar>", "a", "href", 0, false, "foo"},
        {"unquoted ends at white space", "<a href=foo bar>", "a", "href", 0, false, "foo"},
        {"blanks around =", "<a href = 'v' >", "a", "href", 0, false, "v"},
        {"without = reads as empty", "<input disabled name=a>", "input", "disabled", 0, false, ""},
        {"the n-th element that has the attribute", "<i><i v=1><i v=2>", "i", "v", 1, false, "2"},
        {"the n-th element whatever its attributes", "<i><i v=1><i v=2>", "i", "v", 1, true, "1"},
        {"any tag on an element without it", "<i><i v=1>", "i", "v", 0, true, ""},
        {"unterminated quote", "<a href='x>", "a", "href", 0, false, ""},
        {"CDATA wrapper stripped", "<a t=\"<![CDATA[v]]>\">", "a", "t", 0, false, "v"},
    };
    for (const AttribCase& c : cases) {
        html const h = Page(c.page);
        EXPECT_EQ(S(h.get_attrib(c.tag, c.atname, "", c.n, c.anyTag)), c.expected) << c.what;
    }
}

TEST(HtmlScanner, FirstFormAndItsInputs)
{
    // The first form has a method but no action and the second the reverse, so the two attributes
    // have to be found independently. The unnamed input comes first and has a value: pairing names
    // and values by position would hand "unnamed" to user. An input without value, like the
    // checkbox, still appears with an empty one.
    html const h = Page(
        "<p>intro</p><FORM name=f Method=\"post\">"
        "<input type=hidden value=unnamed>"
        "<input name=\"user\" value=\"\">"
        "<input type=checkbox name=remember>"
        "<input name=csrf value='t0k'>"
        "</form><form action=\"http://127.0.0.1/login\"></form>");
    Form const form = h.get_form();
    ASSERT_TRUE(form.isValid());
    // Action and method each come from the first form that carries the attribute.
    EXPECT_EQ(S(form.Action()), "http://127.0.0.1/login");
    EXPECT_EQ(S(form.Method()), "post");
    // Each input's own name goes with its own value; the unnamed input is skipped.
    EXPECT_EQ(S(form.VarsStr()), "user=&remember=&csrf=t0k");
    auto const inputs = form.Inputs();
    // Fatal, since the next lines read the entry at index 2.
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(S(inputs[2].first), "csrf");
    EXPECT_EQ(S(inputs[2].second), "t0k");

    EXPECT_FALSE(Page("<p>no form</p>").get_form().isValid());
    // A bare form tag is not enough: with no attributes and no inputs the result counts as
    // invalid, just like a page without a form.
    EXPECT_FALSE(Page("<form></form>").get_form().isValid());
}

TEST(HtmlScanner, UncommentAndStripCdata)
{
    // Openers are removed until none is left, and only then closers. In "<!<!---->x" taking out
    // the inner opener leaves "<!-->x", which is an opener again; removing that gives ">x".
    // Closers first would have left "<!x".
    struct Case {
        const char* what;
        const char* in;
        const char* uncommented;
    } const cases[] = {
        {"a commented-out form becomes live", "a<!--<form action=x>-->b", "a<form action=x>b"},
        {"openers brought together by a removal go too", "<!<!---->x", ">x"},
        {"closers without openers are removed", "x-->y", "xy"},
        {"no markers: unchanged", "<p>x</p>", "<p>x</p>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S(html::uncomment(c.in)), c.uncommented) << c.what;
    }
    EXPECT_EQ(S(strip_cdata("a<![CDATA[b]]>c<![CDATA[d]]>")), "abcd");
    // An opener without its closer is still removed, and the text behind it is kept.
    EXPECT_EQ(S(strip_cdata("a<![CDATA[b")), "ab");
    // From offset 1 only "b" is left, which is shorter than "bc". The comparison must report no
    // match and not run past the end of the text. The next line shows that it ignores case.
    EXPECT_FALSE(string_ncomp("ab", 1, "bc"));
    EXPECT_TRUE(string_ncomp("aBc", 1, "bC"));
}

TEST(HtmlScanner, LargePageIsCutToTheBound)
{
    // The text is 100 bytes over the bound and the tag is written 10 bytes before its end, so the
    // p begins 90 bytes past the bound. The cut therefore removes it, and the count below has to
    // be 0.
    std::string big(html::kMaxDocumentBytes + 100, 'x');
    big.replace(big.size() - 10, 6, "<p>y<");
    html const h = Page(big);
    EXPECT_TRUE(h.WasCut());
    EXPECT_EQ(h.Body().GetLength(), html::kMaxDocumentBytes);
    EXPECT_EQ(h.get_element_count("p", "", "", ""), 0);
}

TEST(HtmlScanner, PagesBuiltForQuadraticScansEndWithinTheBudget)
{
    // Every element nests in the one before and only the last closes: counting by contents would
    // walk the rest of the page once per element without the step budget.
    std::string page;
    for (int i = 0; i < 200000; ++i) {
        page += "<div>";
    }
    page += "x</div>";
    html const h = Page(page);
    int const count = h.get_element_count("div", "", "", "x");
    // Only an upper limit is checked, because the step budget may stop the query early and leave
    // the count incomplete. What matters is that the query comes back.
    EXPECT_LE(count, 200000);
    // The budget is per query: the next query starts afresh and reads the page normally.
    EXPECT_EQ(h.get_element_count("div", "", "", ""), 200000);
    // Index 199999 is the innermost div, the only one that gets a close tag, so even the strict
    // lookup finds its "x".
    EXPECT_EQ(S(h.get_element("div", "", "", "", 199999, true)), "x");
}

TEST(HtmlScanner, PagesBuiltForLongSearchesEndWithinTheByteBudget)
{
    // Each page makes every tag visit search (nearly) to the end of the text: about 2^40 bytes
    // read for one query of a 1 MiB page without the byte budget.
    auto repeat = [](const std::string& piece, const std::string& tail) {
        // Appends whole pieces until the page reaches 1 MiB, so no piece is cut in the middle and
        // the last one may run slightly over.
        std::string page;
        while (page.size() < 1024 * 1024) {
            page += piece;
        }
        return page + tail;
    };
    // The queries discard their results: on such pages the counts carry no meaning, and the test
    // is that each call ends.
    struct Case {
        const char* what;
        std::string page;
        std::function<void(const html&)> query;
    } const cases[] = {
        {"an attribute value filter with no \"=\" or \">\" left", repeat("<a x", ""),
         [](const html& h) { h.get_element_count("a", "", "y", ""); }},
        {"a contains filter with one \">\" at the end", repeat("<a", ">"),
         [](const html& h) { h.get_element_count("a", "", "", "x"); }},
        {"form inputs whose name runs on", repeat("<input name", ""),
         [](const html& h) { Form f; f.Init(h.Body(), "", ""); f.VarsStr(); }},
        {"form inputs whose quoted value never closes", repeat("<input name=a value='", ""),
         [](const html& h) { Form f; f.Init(h.Body(), "", ""); f.VarsStr(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The paragraph at the very end is a probe. To find it, the query after the costly one
        // must cross the whole page, which it could not do on a budget already used up.
        html const h = Page(c.page + "<p>after</p>");
        c.query(h);
        // The next query starts with a fresh budget.
        EXPECT_EQ(S(h.get_element("p", "", "", "", 0, true)), "after");
    }
}

}  // namespace
}  // namespace QV
