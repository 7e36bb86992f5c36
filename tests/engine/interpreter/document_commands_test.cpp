// The document, form and post-variable commands in scripts, on a page fetched from a loopback
// server, and what HPOST then sends.
// test-label: threads

#include <gtest/gtest.h>

#include <string>

#include "engine/interpreter/script_cases.h"
#include "testserver/test_server.h"

namespace {

using QVTest::kAbsent;
using QVTest::RunScriptCases;
using QVTest::ScriptedResponse;

// Each part serves a case below: nested divs, P in both cases with both quote styles, a third p
// without close tag, an unquoted href that ends in "/", a link inside CDATA that must not be
// counted, and inputs without a name. Tests rely on exact counts and on the byte offsets of the
// opening tags, so an edit here changes their expectations. The upper-case ACTION is a placeholder
// that SetUp fills in.
const char kPage[] =
    "<html><body>\n"
    "<div id=\"a\">one<div>inner</div>tail</div>\n"
    "<p class=\"x\">first</p><P class='x'>second $_PASSWORD</P><p>third\n"
    "<a href=\"/one\">1</a><a name=\"n\">no link</a><a href=two/>2</a>\n"
    "<script>//<![CDATA[\nvar s = '<a href=\"/decoy\">';\n//]]></script>\n"
    "<form name=\"f\" action=\"ACTION\" method=\"post\">\n"
    "  <input type=\"image\" value=\"img\"><input type=\"hidden\" name=\"tok\" value=\"t1\">\n"
    "  <input name=\"user\" value=\"\"><input type=\"submit\" value=\"Go\">\n"
    "</form>\n"
    "</body></html>";

// The server is a member of the fixture, so every test starts one of its own with an empty request
// list. The HPOST test counts on that when it picks requests by index.
class DocumentCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no script is tried without
        // a server.
        ASSERT_TRUE(server.Start());
        ScriptedResponse page;
        page.contentType = "text/html";
        page.body = kPage;
        std::string const action = server.Url("/post");
        // The 6 is the length of "ACTION". The search is case-sensitive, so it passes over the
        // attribute name "action" in front of the placeholder.
        page.body.replace(page.body.find("ACTION"), 6, action);
        server.SetRoute("/page", page);
        ScriptedResponse formless;
        formless.body = "<p>no form here</p>";
        server.SetRoute("/formless", formless);
        server.SetRoute("/post", ScriptedResponse{});
    }

    // `body` after an HGET of `path`.
    std::string After(const std::string& body, const std::string& path = "/page")
    {
        // Creates s before HGET stores its result there. The rows do not list s, so a failed fetch
        // shows up only through the values that the commands in `body` produce.
        return "<VAR var=\"s\"/><HGET res=\"s\" url=\"" + server.Url(path) + "\"/>" + body;
    }

    QVTest::TestServer server;
};

TEST_F(DocumentCommands, DocumentText)
{
    // The size of the page as served: the template without the six letters of the placeholder,
    // plus the URL put in their place. The URL differs from run to run, so the number cannot be
    // written into the rows.
    std::string const size = std::to_string(std::string(kPage).size() - 6 + server.Url("/post").size());
    // Offsets count from 1, and 0 is taken as 1. "<html>" fills positions 1 to 6, so offset 7 with
    // size 6 gives "<body>". An offset equal to the size gives the last byte, ">". The
    // "$_PASSWORD" row shows that text taken from a page is not resolved as a variable reference.
    RunScriptCases({
        {"HDOCSIZE", After("<HDOCSIZE res=\"n\"/>"), {{"n", size}}},
        {"HDOC offset 1 size 5", After("<HDOC res=\"d\" offset=\"1\" size=\"5\"/>"), {{"d", "<html"}}},
        {"HDOC offset 0 starts at the first byte", After("<HDOC res=\"d\" offset=\"0\" size=\"6\"/>"),
         {{"d", "<html>"}}},
        {"HDOC offset 7 size 6", After("<HDOC res=\"d\" offset=\"7\" size=\"6\"/>"), {{"d", "<body>"}}},
        {"HDOC past the end", After("<HDOC res=\"d\" offset=\"100000\"/>"), {{"d", ""}}},
        {"HDOC negative size runs to the end", After("<HDOC res=\"d\" offset=\"" + size + "\" size=\"-1\"/>"),
         {{"d", ">"}}},
        {"HDOC without res", After("<HDOC/>"), {}, QV::QV_INT_E_MISSING_PARAM},
        {"page text is stored as it is", After("<HGETEL res=\"t\" el=\"p\" num=\"2\"/>"),
         {{"t", "second $_PASSWORD"}}},
    });
}

TEST_F(DocumentCommands, ElementsAndAttributes)
{
    // In scripts num counts from 1, with 0 also meaning the first; a negative or too large number
    // gives an empty result, not an error. For HGETATTR only elements that have the attribute
    // count: the link with just a name is skipped, so num 2 is "two/", read as "two". Without
    // atname the result variable is emptied, even though it held "x".
    RunScriptCases({
        {"HCNTELAT by tag, any case", After("<HCNTELAT res=\"n\" el=\"p\"/>"), {{"n", "3"}}},
        {"HCNTELAT by attribute value", After("<HCNTELAT res=\"n\" el=\"p\" atname=\"class\" atvalue=\"x\"/>"),
         {{"n", "2"}}},
        {"HCNTELAT with contains", After("<HCNTELAT res=\"n\" el=\"p\" contains=\"second\"/>"), {{"n", "1"}}},
        {"HCNTELAT skips CDATA", After("<HCNTELAT res=\"n\" el=\"a\"/>"), {{"n", "3"}}},
        {"HGETEL num 0 and 1 are the first",
         After("<HGETEL res=\"a\" el=\"p\" num=\"0\"/><HGETEL res=\"b\" el=\"p\" num=\"1\"/>"),
         {{"a", "first"}, {"b", "first"}}},
        {"HGETEL beyond the last", After("<HGETEL res=\"a\" el=\"p\" num=\"9\"/>"), {{"a", ""}}},
        {"HGETEL negative", After("<HGETEL res=\"a\" el=\"p\" num=\"-1\"/>"), {{"a", ""}}},
        {"HGETEL without close tag is strict", After("<HGETEL res=\"a\" el=\"p\" num=\"3\"/>"), {{"a", ""}}},
        {"HGETEL nested divs", After("<HGETEL res=\"a\" el=\"div\" atname=\"id\" atvalue=\"a\"/>"),
         {{"a", "one<div>inner</div>tail"}}},
        {"HGETATTR of the n-th element that has it; a bare value ends at \"/\"",
         After("<HGETATTR res=\"h\" el=\"a\" atname=\"href\" num=\"2\"/>"), {{"h", "two"}}},
        {"HGETATTR without atname", After("<VAR var=\"h\" val=\"x\"/><HGETATTR res=\"h\" el=\"a\"/>"),
         {{"h", ""}}},
        {"HGETEL without res", After("<HGETEL el=\"p\"/>"), {}, QV::QV_INT_E_MISSING_PARAM},
    });
}

TEST_F(DocumentCommands, FormAndPostVariables)
{
    std::string const action = server.Url("/post");
    // The list may hold a name twice. After two HSETPOST of k, HGETPOST reads "1"; the first
    // HDROPPOST removes that entry and "2" shows; the third finds nothing and reports 0. HGETPOST
    // also stores the value in a variable named like the field, hence the expected tok beside g.
    // In the pair string, "junk" has no "=" and is dropped. HGETFORM replaces the whole list if it
    // finds a form, but leaves list and URL alone if there is none.
    RunScriptCases({
        {"HGETFORM takes the action and the named inputs",
         After("<HGETFORM res=\"f\"/><HGETPOSTURL res=\"u\"/><HGETPOSTVARSSTR res=\"v\"/>"),
         {{"f", "1"}, {"u", action}, {"v", "tok=t1&user="}}},
        {"HISPOST and HGETPOST",
         After("<HGETFORM res=\"f\"/><HISPOST res=\"i\" var=\"tok\"/><HISPOST res=\"j\" var=\"img\"/>"
               "<HGETPOST res=\"g\" var=\"tok\"/>"),
         {{"i", "1"}, {"j", "0"}, {"g", "t1"}, {"tok", "t1"}}},
        {"HGETPOST of a missing name", After("<HGETFORM res=\"f\"/><HGETPOST res=\"g\" var=\"nope\"/>"),
         {{"g", kAbsent}}, QV::QV_INT_E_UNDEFINED_VAR},
        {"HSETPOST twice, HDROPPOST removes the first",
         "<HSETPOST var=\"k\" value=\"1\"/><HSETPOST var=\"k\" value=\"2\"/><HGETPOST res=\"a\" var=\"k\"/>"
         "<HDROPPOST res=\"d\" var=\"k\"/><HGETPOST res=\"b\" var=\"k\"/><HDROPPOST res=\"e\" var=\"k\"/>"
         "<HDROPPOST res=\"f\" var=\"k\"/>",
         {{"a", "1"}, {"b", "2"}, {"d", "1"}, {"e", "1"}, {"f", "0"}}},
        {"HSETPOSTVARSFROMSTR trims the pairs",
         "<HSETPOSTVARSFROMSTR value=\" a = 1 &amp; b = 2 &amp;junk\"/><HGETPOST res=\"x\" var=\"a\"/>"
         "<HGETPOST res=\"y\" var=\"b\"/><HISPOST res=\"z\" var=\"junk\"/>",
         {{"x", "1"}, {"y", "2"}, {"z", "0"}}},
        {"HGETFORM replaces the variables set before it",
         "<HSETPOST var=\"k\" value=\"1\"/>" +
             After("<HGETFORM res=\"f\"/><HISPOST res=\"i\" var=\"k\"/><HGETPOSTVARSSTR res=\"v\"/>"),
         {{"f", "1"}, {"i", "0"}, {"v", "tok=t1&user="}}},
        {"HDROPFORM empties the form and the variables",
         After("<HGETFORM res=\"f\"/><HDROPFORM/><HGETPOSTURL res=\"u\"/><HISPOST res=\"i\" var=\"tok\"/>"),
         {{"u", ""}, {"i", "0"}}},
        {"HSETFORM", "<HSETFORM name=\"n\" url=\"http://127.0.0.1/x\"/><HGETPOSTURL res=\"u\"/>",
         {{"u", "http://127.0.0.1/x"}}},
        {"a page without a form changes nothing",
         "<HSETPOST var=\"k\" value=\"1\"/><HSETFORM url=\"u1\"/>" +
             After("<VAR var=\"f\" val=\"x\"/><HGETFORM res=\"f\"/><HGETPOSTURL res=\"u\"/><HISPOST res=\"i\" var=\"k\"/>",
                   "/formless"),
         {{"f", ""}, {"u", "u1"}, {"i", "1"}}},
    });
}

// Follows a form from the fetched page to the bytes that reach the server. HSETPOST adds a second
// "user" behind the empty one from the form instead of overwriting it, so both are sent, and the
// blank in the value becomes "+".
TEST_F(DocumentCommands, HPostSendsTheListAndLoadsTheAnswer)
{
    RunScriptCases({{"post the form with one more field",
                     After("<HGETFORM res=\"f\"/><HSETPOST var=\"user\" value=\"bob smith\"/>"
                           "<VAR var=\"p\"/><HPOST res=\"p\"/>"),
                     {{"p", "200"}}}});
    auto const requests = server.Requests();
    // Fatal, because the lines below index into the list. Entry 0 is the GET of the page, entry 1
    // the POST.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/post");
    EXPECT_EQ(requests[1].body, "tok=t1&user=&user=bob+smith");

    RunScriptCases({{"HPOST without res", "<HPOST/>", {}, QV::QV_INT_E_MISSING_PARAM}});
}

}  // namespace
