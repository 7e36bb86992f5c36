/*
 * Feeds short snippets and whole fixture documents to the XML tokenizer and compares the tokens it
 * returns, mostly as one-line strings. Source turns bytes into a stream, Parse attaches that
 * stream, and GetNextToken is then called until an invalid token, which is either the end of input
 * or an error. The parameterised tests run once over a string in memory and once over a file,
 * which matters for the calls that move back in the input. The tokenizer hands out one token that
 * it refills, so a test that needs a token after the next call copies it first.
 */
#include "foundation/xml_tokenizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/linux_file.h"
#include "foundation/qv_istream.h"
#include "support/temp_dir.h"
#include "xml_attribute_list_check.h"

namespace QV {
namespace {

enum class StreamKind { kString, kFile };

// The document as the tokenizer reads it, through either kind of stream.
class Source {
public:
    // Builds the one stream the test asked for. The checks are EXPECT because gtest's ASSERT
    // macros return from the function, which a constructor does not allow.
    Source(StreamKind kind, std::string const& bytes) {
        // The length is passed along, so bytes after an embedded NUL stay in the document: "<a/>",
        // a NUL and "<b/>" make 9 bytes, and the test can show that reading stops at the fifth.
        text_.SetString(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (kind == StreamKind::kString) {
            stream_ = std::make_unique<QvIStringStream>(&text_);
            return;
        }
        EXPECT_TRUE(dir_.Ok());
        EXPECT_TRUE(dir_.Write("doc.xml", bytes));
        EXPECT_TRUE(file_.Open(dir_.File("doc.xml").c_str(), QvFile::kModeRead, false));
        stream_ = std::make_unique<QvIFileStream>(&file_);
    }
    // The Source keeps ownership, so it must outlive the tokenizer's use of the stream.
    QvIStream* stream() { return stream_.get(); }

private:
    QvString text_;
    QVTest::TempDir dir_;
    LinuxFile file_;
    // Declared last and so destroyed first, while the text or file it reads from still exists. It
    // holds the address of a member, so a Source has to stay where it was built.
    std::unique_ptr<QvIStream> stream_;
};

std::string S(QvString const& s) { return std::string(s.View()); }

// Copies the attributes into a sorted map, so comparisons and printed tokens do not depend on the
// order in which the token's own map is walked.
std::map<std::string, std::string> Attributes(XmlToken const& t) {
    std::map<std::string, std::string> out;
    QvMapPosition pos = t.attributes.GetStartPosition();
    QvString key;
    QvString value;
    while (t.attributes.GetNext(pos, key, value)) {
        out[S(key)] = S(value);
    }
    return out;
}

// One line per token: kind letter, name, attributes in name order, text in brackets;
// an unknown token shows its error number.
std::string Describe(XmlToken const& t) {
    std::string d;
    switch (t.type) {
        case XmlToken::kEndOfInput: return "EOF";
        // Shares the "?" with declarations, but a number follows here, as in "?10", while a
        // declaration goes on with its bracketed text.
        case XmlToken::kUnknown: return "?" + std::to_string(t.error);
        case XmlToken::kStartElement: d = "<"; break;
        case XmlToken::kEndElement: d = "/"; break;
        case XmlToken::kEmptyElement: d = "."; break;
        case XmlToken::kComment: d = "!"; break;
        case XmlToken::kDeclaration: d = "?"; break;
    }
    d += S(t.name);
    for (auto const& [k, v] : Attributes(t)) {
        d += " " + k + "=" + v;
    }
    // For the other kinds the text is left out, so these comparisons say nothing about the text of
    // an end tag or an empty element. The brackets keep trailing blanks visible, as in "<a x=1
    // y=2[word  ]".
    if (t.type == XmlToken::kStartElement || t.type == XmlToken::kComment || t.type == XmlToken::kDeclaration) {
        d += "[" + S(t.text) + "]";
    }
    return d;
}

// Every token up to and including the first invalid one.
std::vector<std::string> Tokens(XmlTokenizer& tokenizer) {
    std::vector<std::string> out;
    // The limit keeps a tokenizer that gives no invalid token from looping forever; the list then
    // lacks its closing "EOF" or "?" entry and the comparison fails.
    for (int i = 0; i < 200; ++i) {
        XmlToken const* t = tokenizer.GetNextToken();
        // Turned into a string at once, because the next GetNextToken refills the token behind t.
        // It is added before the validity check, so the list includes the token that ends it.
        out.push_back(Describe(*t));
        if (t->IsInvalid()) {
            break;
        }
    }
    return out;
}

// The folder comes from __FILE__, so the source tree must be present at its compile-time path when
// the test runs. A file that cannot be opened gives an empty string, not a failure. Binary mode
// keeps line breaks and offsets as stored.
std::string ReadFixture(const char* name) {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "data" / name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

class XmlTokenizerTest : public ::testing::TestWithParam<StreamKind> {};

// The lambda turns the parameter into a readable suffix, so a failing test shows whether it ran
// over the string or the file.
INSTANTIATE_TEST_SUITE_P(BothStreams, XmlTokenizerTest, ::testing::Values(StreamKind::kString, StreamKind::kFile),
                         [](auto const& info) { return info.param == StreamKind::kString ? "String" : "File"; });

// Each row gives a document and its tokens up to the first invalid one. A start tag carries the
// text that follows it, so "<a>x<!-- c -->y</a>" gives "<a[x]", then the comment, then "?2" for
// the y, which no start tag can take. Input that stops inside a tag gives "EOF", except inside an
// attribute value or entity, where it gives "?1". An unknown entity such as &nbsp; vanishes, but
// in "p?a=1&b=2" the name after & runs into the closing quote, which gives "?10".
TEST_P(XmlTokenizerTest, SnippetsGiveTheirTokens) {
    struct Case {
        const char* what;
        std::string xml;
        std::vector<std::string> tokens;
    } const cases[] = {
        {"attributes in both quotes, trailing blanks of text kept", "<a x=\"1\" y='2'>word  </a>",
         {"<a x=1 y=2[word  ]", "/a", "EOF"}},
        {"leading white space of text skipped, inner kept", "<a>\n  hi there \n</a>", {"<a[hi there \n]", "/a", "EOF"}},
        {"empty elements", "<g/><g k=\"v\" /><h\n/>", {".g", ".g k=v", ".h", "EOF"}},
        {"blanks around = and between attributes", "<a x = \"1\"\n\ty\t=\t'2'>t</a>", {"<a x=1 y=2[t]", "/a", "EOF"}},
        {"repeated attribute keeps the last value", "<a k=\"1\" k=\"2\"/>", {".a k=2", "EOF"}},
        {"empty attribute value", "<a k=\"\"/>", {".a k=", "EOF"}},
        {"end tag drops its blanks", "</ a b >", {"/ab", "EOF"}},
        {"named entities in attribute values", "<a v=\"a&amp;b&apos;c&lt;&gt;&quot;\"/>", {".a v=a&b'c<>\"", "EOF"}},
        {"numeric references as UTF-8", "<a v=\"&#65;&#x42;&#xe9;&#8364;&#x1F600;\"/>",
         {".a v=AB\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "EOF"}},
        {"invalid references and unknown entities vanish", "<a v=\"x&#0;&#xD800;&#x110000;&#12a;&#;&#x;&nbsp;&averyveryverylongentityname;y\"/>",
         {".a v=xy", "EOF"}},
        {"entities in text stay as written", "<a>&amp;&#65;</a>", {"<a[&amp;&#65;]", "/a", "EOF"}},
        {"CDATA joins the text", "<a>x<![CDATA[<y>&amp;]]>z</a>", {"<a[x<y>&amp;z]", "/a", "EOF"}},
        {"empty CDATA adds nothing", "<a>x<![CDATA[]]>z</a>", {"<a[xz]", "/a", "EOF"}},
        {"comment ends the text, mixed content is unknown", "<a>x<!-- c -->y</a>", {"<a[x]", "![ c ]", "?2"}},
        {"comments between tags", "<a/><!--c--><!----><b/>", {".a", "![c]", "![]", ".b", "EOF"}},
        {"text after an end tag is unknown", "<a><b>t</b>tail</a>", {"<a[]", "<b[t]", "/b", "?2"}},
        {"declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>",
         {"?[xml version=\"1.0\" encoding=\"UTF-8\"]", ".r", "EOF"}},
        {"declaration closed without ?", "<?x>", {"?13"}},
        {"white space and line breaks before a tag", "\n\t <a/>", {".a", "EOF"}},
        {"text before the first tag", "x<a/>", {"?2"}},
        {"UTF-8 byte-order mark at offset 0", "\xEF\xBB\xBF<a/>", {".a", "EOF"}},
        {"a partial byte-order mark is text", "\xEF\xBB<a/>", {"?2"}},
        {"name starting with a digit", "<1a>", {"?3"}},
        {"slash not followed by >", "<g / >", {"?4"}},
        {"attribute name followed by >", "<a b>", {"?6"}},
        {"blank inside an attribute name", "<a b c=\"1\">", {"?8"}},
        {"unquoted attribute value", "<a b=1>", {"?7"}},
        {"< inside an attribute value", "<a b=\"x<y\">", {"?10"}},
        {"bare & cut by the closing quote", "<a u=\"p?a=1&b=2\"/>", {"?10"}},
        {"input ends inside a value", "<a b=\"1", {"?1"}},
        {"input ends inside an entity", "<a b=\"&am", {"?1"}},
        {"input ends after a complete value", "<a b=\"1\"", {"EOF"}},
        {"input ends inside a name", "<abc", {"EOF"}},
        {"input ends inside an end tag", "<a></a", {"<a[]", "EOF"}},
        {"start tag last in the input", "<a>", {"<a[]", "EOF"}},
        {"text ending in < is dropped", "<a>text<", {"<a[]", "EOF"}},
        {"comment never closed", "<!-->x", {"EOF"}},
        {"DOCTYPE runs to the end", "<!DOCTYPE r><r/>", {"EOF"}},
        {"other <! construct in text runs to the end", "<a>x<!ELEMENT y><b/>", {"<a[x]", "EOF"}},
        {"NUL ends the input", std::string("<a/>\0<b/>", 9), {".a", "EOF"}},
        {"empty input", "", {"EOF"}},
    };
    for (Case const& c : cases) {
        // Source and tokenizer are new for each row, so an error in one document cannot carry into
        // the next.
        Source source(GetParam(), c.xml);
        XmlTokenizer tokenizer;
        ASSERT_EQ(tokenizer.Parse(source.stream()), QV_OK);
        EXPECT_EQ(Tokens(tokenizer), c.tokens) << c.what;
        // An invalid token is sticky: asking again gives the same kind.
        XmlToken const* again = tokenizer.GetNextToken();
        // The strings include the error number, so a repeated "?10" must again be error 10 and not
        // just some unknown token.
        EXPECT_EQ(Describe(*again), c.tokens.back()) << c.what;
    }
}

// List mode hands out what the map holds, tag by tag, including the attributes read before a
// fault and none for a stuck tokenizer's repeats.
TEST(XmlTokenizerListedAttributesTest, ListTheMapsAttributesInReadingOrder) {
    // The documents cover both quotes, repeated names, entities, faults after a good attribute and
    // whole fixtures. The one with a NUL is given 22 bytes: 10 for the first tag, 1 for the NUL,
    // 10 for the second tag and 1 for the literal's own terminator. Without a length it would be
    // cut at the first NUL.
    std::string const documents[] = {
        "<a x=\"1\" y='2'>word  </a>",
        "<g/><g k=\"v\" /><h\n/>",
        "<a x = \"1\"\n\ty\t=\t'2' z=\"\">t</a>",
        "<a k=\"1\" j=\"0\" k=\"2\"/><b k=\"3\"/>",
        "<a v=\"a&amp;b&apos;c&lt;&gt;&quot;&#65;&#x1F600;&nbsp;\" w=\"plain\"/>",
        "<a x=\"1\" y=\"2\" b>",
        "<a x=\"1\" y=\"x<y\">",
        "<a x=\"1\" u=\"p?a=1&b=2\"/>",
        "<a x=\"1\" b=\"&am",
        "<a/ x=\"1\"/>",
        "<Network id=\"7\" name=\"Caf\xC3\xA9 &amp; Bar\" enctype=\"3\" keyvalue=\"k\"/>",
        std::string("<a x=\"1\"/>\0<b y=\"2\"/>", 22),
        ReadFixture("login_script.xml"),
        ReadFixture("config.xml"),
        ReadFixture("directory_reply.xml"),
    };
    for (std::string const& document : documents) {
        QvString text;
        text.SetString(document.data(), static_cast<uint32_t>(document.size()));
        // 10000 caps the tokens compared. The check returns earlier, once it has compared an
        // invalid token and one repeat of it, so a snippet needs only a few rounds. A failure
        // message shows the first 80 bytes of the document.
        EXPECT_EQ(testing::CheckListedAttributes(text, 10000), "") << document.substr(0, 80);
    }
}

TEST_P(XmlTokenizerTest, OffsetsPointJustAfterTheTagsLessThan) {
    // The byte-order mark fills positions 0 to 2, so the "<" of r is at 3 and its offset is 4. The
    // "<" of a is at 8, after the line break and the blank, which gives 9.
    std::string const xml = "\xEF\xBB\xBF<r>\n <a x='1'/><!--c--><b>t<!--d--></b></r>";
    Source source(GetParam(), xml);
    XmlTokenizer tokenizer;
    ASSERT_EQ(tokenizer.Parse(source.stream()), QV_OK);
    std::vector<std::pair<std::string, int>> seen;
    for (XmlToken* t = tokenizer.GetNextToken(); !t->IsInvalid(); t = tokenizer.GetNextToken()) {
        // The offset is copied together with the description, since the next call changes both.
        seen.emplace_back(Describe(*t), t->offset);
    }
    // Offsets count the byte-order mark. The comment that ends a text comes back through
    // the text reader, which hands back no "<" position.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{
                        {"<r[]", 4}, {".a x=1", 9}, {"![c]", 19}, {"<b[t]", 27}, {"![d]", 0}, {"/b", 39}, {"/r", 43}}));
    for (auto const& [d, offset] : seen) {
        // An offset of 0 means that no position is known, and offset - 1 would then index before
        // the string.
        if (offset > 0) {
            EXPECT_EQ(xml[offset - 1], '<') << d;
        }
    }
}

// The tokenizer reuses its token; nothing of one token may show in the next, also when
// the caller changed the token it was handed.
TEST_P(XmlTokenizerTest, TokensCarryNothingOver) {
    Source source(GetParam(), "<a x='1' y='2'>t</a><b x='3'/><c/>");
    XmlTokenizer tokenizer;
    ASSERT_EQ(tokenizer.Parse(source.stream()), QV_OK);
    XmlToken* t = tokenizer.GetNextToken();
    EXPECT_EQ(Describe(*t), "<a x=1 y=2[t]");
    // Changes the tokenizer's own token, not a copy. If it were not cleared, the next description
    // would read "/a added=by caller" instead of "/a".
    t->attributes.SetAt("added", "by caller");
    EXPECT_EQ(Describe(*tokenizer.GetNextToken()), "/a");
    EXPECT_EQ(Describe(*tokenizer.GetNextToken()), ".b x=3");
    t = tokenizer.GetNextToken();
    EXPECT_EQ(Describe(*t), ".c");
    // Two tags with attributes came before, so an empty map here shows that a tag without
    // attributes clears it too.
    EXPECT_TRUE(t->attributes.IsEmpty());
}

TEST_P(XmlTokenizerTest, ParseRefusesANullStream) {
    XmlTokenizer tokenizer;
    EXPECT_EQ(tokenizer.Parse(nullptr), QV_E_INVALIDARG);
    // After the refusal the tokenizer can still be asked for tokens and reports the end of input.
    EXPECT_TRUE(tokenizer.GetNextToken()->IsEOF());
}

TEST_P(XmlTokenizerTest, SetNextTokenReplaysATag) {
    Source source(GetParam(), "<loop n=\"3\">body<x/><y k='v'/></loop>");
    XmlTokenizer tokenizer;
    ASSERT_EQ(tokenizer.Parse(source.stream()), QV_OK);
    // A copy, because replaying needs the name and offset of this tag long after the tokenizer has
    // refilled its own token.
    XmlToken const loop = *tokenizer.GetNextToken();
    ASSERT_EQ(Describe(loop), "<loop n=3[body]");
    EXPECT_EQ(Describe(*tokenizer.GetNextToken()), ".x");
    XmlToken const y = *tokenizer.GetNextToken();
    XmlToken const end = *tokenizer.GetNextToken();
    ASSERT_EQ(Describe(end), "/loop");

    // The first round goes back from behind the end tag, the second from the middle of the body.
    // The same saved token works both times, so a replay does not use it up.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(tokenizer.SetNextToken(loop), QV_OK);
        XmlToken const* again = tokenizer.GetNextToken();
        // The attributes and the text "body" match the first reading, and reading then goes on
        // with the tag after them.
        EXPECT_EQ(Describe(*again), "<loop n=3[body]");
        EXPECT_EQ(again->offset, loop.offset);
        EXPECT_EQ(Describe(*tokenizer.GetNextToken()), ".x");
    }
    ASSERT_EQ(tokenizer.SetNextToken(y), QV_OK);
    EXPECT_EQ(Describe(*tokenizer.GetNextToken()), ".y k=v");

    // Refused: an end tag, a token without offset or name; the position stays.
    XmlToken noOffset = loop;
    // An offset points just after a "<", so the smallest real one is 1 and 0 can stand for "no
    // position".
    noOffset.offset = 0;
    XmlToken noName = loop;
    noName.name.Empty();
    EXPECT_EQ(tokenizer.SetNextToken(end), QV_E_FAIL);
    EXPECT_EQ(tokenizer.SetNextToken(noOffset), QV_E_FAIL);
    EXPECT_EQ(tokenizer.SetNextToken(noName), QV_E_FAIL);
    EXPECT_EQ(tokenizer.SetNextToken(XmlToken()), QV_E_FAIL);
    // The last tag read was y, so getting its successor here shows that the four refused calls did
    // not move the position.
    EXPECT_EQ(Describe(*tokenizer.GetNextToken()), "/loop");
    EXPECT_TRUE(tokenizer.GetNextToken()->IsEOF());
}

// The result runs from the start tag's "<" through the first end tag of that name. "</ab>" does
// not close a, because the name goes on after the mark "</a". Nested elements are not counted:
// "<a><a>x</a></a>" yields "<a><a>x</a>" and leaves "/a" to be read next. A blank after the mark
// is enough to close the element even if the input ends there, but the bare mark "</a" at the end
// of the input is not.
TEST_P(XmlTokenizerTest, GetFullTokenReturnsTheElementSource) {
    struct Case {
        const char* what;
        std::string xml;
        int skip;                // tokens read before the element's start tag
        std::string full;        // expected text, or "EOF"
        std::string next;        // the token read after it
    } const cases[] = {
        {"element holding an empty element", "<r><f n=\"1\"><g/></f><h/></r>", 1, "<f n=\"1\"><g/></f>", ".h"},
        {"end tag whose name only begins with the name", "<a><ab>x</ab></a>tail", 0, "<a><ab>x</ab></a>", "?2"},
        {"end tag with blanks before >", "<a>x</a  ><b/>", 0, "<a>x</a  >", ".b"},
        {"mark followed by another mark", "<a>1</a</a><b/>", 0, "<a>1</a</a>", ".b"},
        {"nested element of the same name ends it early", "<a><a>x</a></a>", 0, "<a><a>x</a>", "/a"},
        {"after a byte-order mark", "\xEF\xBB\xBF<a k='v'>x</a>", 0, "<a k='v'>x</a>", "EOF"},
        {"no end tag", "<a><b/>", 0, "EOF", "EOF"},
        {"only a longer name closes", "<a>x</ab>", 0, "EOF", "EOF"},
        {"input ends right after the mark", "<a>x</a", 0, "EOF", "EOF"},
        {"input ends after the mark's blank", "<a>x</a  ", 0, "<a>x</a  ", "EOF"},
        {"a NUL before the end tag ends the input", std::string("<a>x\0</a>", 9), 0, "EOF", "EOF"},
        {"a NUL after the mark's blank ends the element", std::string("<a>x</a \0><b/>", 14), 0, "<a>x</a ", "EOF"},
    };
    for (Case const& c : cases) {
        Source source(GetParam(), c.xml);
        XmlTokenizer tokenizer;
        ASSERT_EQ(tokenizer.Parse(source.stream()), QV_OK);
        for (int i = 0; i < c.skip; ++i) {
            tokenizer.GetNextToken();
        }
        // A copy of the start tag, kept to compare with the result after GetFullToken has refilled
        // the tokenizer's token.
        XmlToken const start = *tokenizer.GetNextToken();
        ASSERT_EQ(start.type, XmlToken::kStartElement) << c.what;
        XmlToken const* full = tokenizer.GetFullToken(start);
        // "EOF" in the full column stands for a search that found no end tag. Such a search uses
        // up the input: after "<a><b/>" the next token is "EOF" and not ".b".
        if (c.full == "EOF") {
            EXPECT_TRUE(full->IsEOF()) << c.what;
        } else {
            EXPECT_EQ(full->type, XmlToken::kStartElement) << c.what;
            EXPECT_EQ(S(full->name), S(start.name)) << c.what;
            // Apart from the text, the result repeats the start tag: name, attributes and offset
            // are unchanged.
            EXPECT_EQ(Attributes(*full), Attributes(start)) << c.what;
            EXPECT_EQ(full->offset, start.offset) << c.what;
            EXPECT_EQ(S(full->text), c.full) << c.what;
        }
        // Reading goes on right behind the returned element. In the first row that is "<h/>"; the
        // g inside the element is not reported again.
        EXPECT_EQ(Describe(*tokenizer.GetNextToken()), c.next) << c.what;
    }
}

TEST_P(XmlTokenizerTest, GetFullTokenAcceptsItsOwnTokenAndRefusesOthers) {
    Source source(GetParam(), "<f a='1'><g/></f><e/>");
    XmlTokenizer tokenizer;
    ASSERT_EQ(tokenizer.Parse(source.stream()), QV_OK);
    XmlToken* own = tokenizer.GetNextToken();
    // own points at the token the tokenizer itself refills, so this passes the call its own output
    // buffer. Name, attributes and offset have to survive until the result is built.
    XmlToken* full = tokenizer.GetFullToken(*own);
    EXPECT_EQ(S(full->text), "<f a='1'><g/></f>");
    EXPECT_EQ(Describe(*full), "<f a=1[<f a='1'><g/></f>]");

    XmlToken const empty = *tokenizer.GetNextToken();
    ASSERT_EQ(Describe(empty), ".e");
    // An empty element has no end tag to look for and is refused with an unknown token, whose name
    // is empty as well.
    EXPECT_TRUE(tokenizer.GetFullToken(empty)->IsUnknown());
    EXPECT_EQ(S(tokenizer.GetFullToken(empty)->name), "");
    // A start token whose offset points at no tag does not hang the search.
    XmlToken bogus;
    bogus.type = XmlToken::kStartElement;
    bogus.name = "zz";
    // Position 3 is the "a" of a='1', inside the first tag. No end tag for zz follows, so the
    // search runs to the end of the input and stops there.
    bogus.offset = 3;
    EXPECT_TRUE(tokenizer.GetFullToken(bogus)->IsEOF());
}

// A login script as the interpreter walks it: functions taken whole, then one function's
// body tokenized again and a loop body replayed.
TEST_P(XmlTokenizerTest, ReadsALoginScript) {
    std::string const script = ReadFixture("login_script.xml");
    // Stops here if the fixture could not be read, since ReadFixture reports that only as an empty
    // string.
    ASSERT_FALSE(script.empty());
    Source source(GetParam(), script);
    XmlTokenizer tokenizer;
    ASSERT_EQ(tokenizer.Parse(source.stream()), QV_OK);

    std::map<std::string, std::string> functions;
    std::string scriptName;
    for (XmlToken* t = tokenizer.GetNextToken(); !t->IsInvalid(); t = tokenizer.GetNextToken()) {
        if (t->type == XmlToken::kStartElement && S(t->name) == "script") {
            // Remembered for the functions that follow, whose keys are script name, dot and
            // function name, as in "harbour.login".
            scriptName = Attributes(*t)["name"];
        }
        if (t->type == XmlToken::kStartElement && S(t->name) == "FUNCTION") {
            // With a copy, the name lookup below does not depend on whether GetFullToken has
            // already refilled the token behind t.
            XmlToken const start = *t;
            // Taking the function whole moves the position past its end tag, so the loop does not
            // see the commands inside it.
            functions[scriptName + "." + Attributes(start)["name"]] = S(tokenizer.GetFullToken(start)->text);
        }
    }
    ASSERT_EQ(functions.size(), 2u);
    size_t const begin = script.find("<FUNCTION name=\"login\">");
    // 11 is the length of "</FUNCTION>". The search starts at begin, so it finds the end of this
    // function and not that of an earlier one.
    size_t const end = script.find("</FUNCTION>", begin) + 11;
    EXPECT_EQ(functions["harbour.login"], script.substr(begin, end - begin));

    // The function's markup is a document of its own with offsets counted from its start, so
    // tokens from inner can be replayed on inner but not on tokenizer.
    Source body(GetParam(), functions["harbour.login"]);
    XmlTokenizer inner;
    ASSERT_EQ(inner.Parse(body.stream()), QV_OK);
    std::vector<std::string> commands;
    XmlToken forStart;
    for (XmlToken* t = inner.GetNextToken(); !t->IsInvalid(); t = inner.GetNextToken()) {
        if (t->type == XmlToken::kStartElement && S(t->name) == "FOR") {
            // Saved for the replay at the end of the test; t is refilled by the next call.
            forStart = *t;
        }
        commands.push_back(Describe(*t));
    }
    // An error would also have ended the loop; this shows that the input really was read to its
    // end.
    EXPECT_TRUE(inner.GetNextToken()->IsEOF());
    // Attributes appear in name order, not in source order. In "op===" the first sign belongs to
    // the description and the value is "==", and "val= " shows an empty value.
    EXPECT_EQ(commands, (std::vector<std::string>{
                            "<FUNCTION name=login[]",
                            ".SET val=http://portal.harbour.test/login?lang=en&src=client var=start",
                            ".HGET res=page url=$start",
                            "<IF op=== val= var=$page[]",
                            ".EXIT code=12 msg=Portal page \"login\" not reached",
                            "/IF",
                            ".HGETFORM name=loginform res=action",
                            ".GETTOKEN name=harbour pass=pass user=user",
                            ".SETPOSTVAR name=username val=$user",
                            ".SETPOSTVAR name=password val=$pass",
                            ".SETPOSTVAR name=note val=Caf\xC3\xA9 'Quai' \xE2\x82\xAC" "5 <day>",
                            "<FOR from=1 to=3 var=try[]",
                            ".HPOST res=reply url=$action",
                            "<IF op=contains val=You are \"online\" var=$reply[]",
                            ".EXIT code=0",
                            "/IF",
                            "/FOR",
                            ".EXIT code=17 msg=Login rejected",
                            "/FUNCTION",
                        }));
    // Run the FOR body a second time.
    ASSERT_EQ(inner.SetNextToken(forStart), QV_OK);
    // The tokenizer had already reported the end of input, so the end is lasting only until
    // SetNextToken moves back.
    EXPECT_EQ(Describe(*inner.GetNextToken()), "<FOR from=1 to=3 var=try[]");
    EXPECT_EQ(Describe(*inner.GetNextToken()), ".HPOST res=reply url=$action");
}

// The engine configuration file: declaration, root, then one element per key whose
// CDATA text is the value.
TEST_P(XmlTokenizerTest, ReadsAConfigurationFile) {
    Source source(GetParam(), ReadFixture("config.xml"));
    XmlTokenizer tokenizer;
    ASSERT_EQ(tokenizer.Parse(source.stream()), QV_OK);
    ASSERT_EQ(tokenizer.GetNextToken()->type, XmlToken::kDeclaration);
    XmlToken const* root = tokenizer.GetNextToken();
    ASSERT_EQ(Describe(*root), "<root[]");
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> retry;
    XmlToken* t = tokenizer.GetNextToken();
    for (; !t->IsInvalid(); t = tokenizer.GetNextToken()) {
        if (t->type == XmlToken::kStartElement) {
            // Start tags alone fill the map. A name that occurred twice would keep its last text.
            values[S(t->name)] = S(t->text);
            if (S(t->name) == "DirectoryUrl") {
                retry = Attributes(*t);
            }
        }
    }
    // A fault in the file would end the loop too and leave the map half filled, so the kind of the
    // last token is checked first.
    EXPECT_TRUE(t->IsEOF());
    // Motd keeps its leading blanks because CDATA is taken as it stands; white space at the start
    // of plain text is skipped.
    EXPECT_EQ(values, (std::map<std::string, std::string>{
                          {"TraceEnabled", "true"},
                          {"DirectoryUrl", "https://dir.harbour.test/update?grp=retail&v=<412>"},
                          {"ScriptTimeout", "120000"},
                          {"Motd", "  two\n lines "},
                      }));
    EXPECT_EQ(retry, (std::map<std::string, std::string>{{"scheme", "https"}, {"retry", "3"}}));
}

// A directory server reply: records, the factory section taken whole, and a script
// carried in CDATA that is itself tokenizable.
TEST_P(XmlTokenizerTest, ReadsADirectoryReply) {
    std::string const reply = ReadFixture("directory_reply.xml");
    Source source(GetParam(), reply);
    XmlTokenizer tokenizer;
    ASSERT_EQ(tokenizer.Parse(source.stream()), QV_OK);
    std::vector<std::string> networks;
    std::string defaultConfig;
    std::string script;
    std::string realm;
    std::string autoUpdateUrl;
    int comments = 0;
    XmlToken* t = tokenizer.GetNextToken();
    for (; !t->IsInvalid(); t = tokenizer.GetNextToken()) {
        std::string const name = S(t->name);
        if (t->type == XmlToken::kComment) {
            ++comments;
        } else if (name == "Network") {
            // The kind of tag is not checked, so an end tag named Network would add an empty name.
            // The list of exactly three names below rules that out.
            networks.push_back(Attributes(*t)["name"]);
        } else if (name == "AutoUpdate") {
            autoUpdateUrl = Attributes(*t)["url"];
        } else if (name == "Realm" && t->type == XmlToken::kStartElement) {
            realm = S(t->text);
        } else if (name == "Script" && t->type == XmlToken::kStartElement) {
            script = S(t->text);
        } else if (name == "DefaultConfig" && t->type == XmlToken::kStartElement) {
            // Copied so that the argument is separate from the token GetFullToken refills. The
            // call also moves past the section, which keeps its inner tags out of the branches
            // above.
            XmlToken const start = *t;
            defaultConfig = S(tokenizer.GetFullToken(start)->text);
        }
    }
    EXPECT_TRUE(t->IsEOF());
    EXPECT_EQ(comments, 1);
    // The factory section's network is inside the markup taken whole, not walked.
    EXPECT_EQ(networks, (std::vector<std::string>{"Harbour WiFi", "Caf\xC3\xA9 Libert\xC3\xA9", "!Harbour*~"}));
    EXPECT_EQ(autoUpdateUrl, "https://dir.harbour.test/update?grp=retail&v=412");
    EXPECT_EQ(realm, "harbour.test");
    size_t const begin = reply.find("<DefaultConfig");
    // 16 is the length of "</DefaultConfig>", so the expected text includes the end tag.
    size_t const end = reply.find("</DefaultConfig>") + 16;
    EXPECT_EQ(defaultConfig, reply.substr(begin, end - begin));

    // The CDATA text reached script without its entities or tags being interpreted, so it can be
    // read as a new document. The final "EOF" shows that it is complete.
    Source inner(GetParam(), script);
    XmlTokenizer scriptTokenizer;
    ASSERT_EQ(scriptTokenizer.Parse(inner.stream()), QV_OK);
    EXPECT_EQ(Tokens(scriptTokenizer), (std::vector<std::string>{"<script name=harbour[]", "<FUNCTION name=probe[]",
                                                                 ".EXIT code=0", "/FUNCTION", "/script", "EOF"}));
}

}  // namespace
}  // namespace QV
