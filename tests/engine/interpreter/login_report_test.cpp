// The JSON login report: every record parses as JSON whatever the page holds, the optional
// entries appear exactly when they should, and no spelling of a password reaches it.

#include "interpreter/login_report.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/interpreter/login_report_records.h"
#include "foundation/string_conversion_util.h"

namespace QV {
namespace {

using Map = LoginReport::HeaderMap;

// The report's records, which must also hold no raw control character.
std::vector<QVTest::ReportRecord> Parse(const QvString& report)
{
    // Checked on the raw text before parsing, so the test does not depend on how strict the JSON
    // parser is about control characters.
    std::string const text(report.View());
    // Unsigned, because bytes from 0x80 up would be negative in a signed char and fail the
    // comparison.
    for (unsigned char c : text) {
        EXPECT_GE(c, 0x20) << "raw control character in the report";
    }
    return QVTest::ParseLoginReport(text);
}

Map Headers(std::initializer_list<std::pair<const char*, const char*>> list)
{
    Map m;
    for (auto const& [n, v] : list) {
        m.SetAt(n, v);
    }
    return m;
}

TEST(LoginReport, RecordsParseAsJsonWithTheirOptionalEntries)
{
    // Holds no secrets, so nothing is masked and the escaped text can be compared exactly.
    SecretMasker none;
    QvString report;
    QvString page;
    // Holds what JSON must escape: quotes, backslash, tab, a control byte and line ends. The final
    // "}] would close the string, the record and the list early if it went in raw.
    std::string const nasty = "<p class=\"x\">C:\\path</p>\t\x01\r\n\"}]";
    page.SetString(nasty.data(), static_cast<uint32_t>(nasty.size()));
    // Every call appends to the same report, so the three calls give records 0 to 2. The two
    // numbers after the post variables are the error code and the HTTP status, with -1 for no
    // status.
    LoginReport::GenerateJSONReport("GET", Headers({{"Host", "127.0.0.1"}, {"X-Q", "a\"b"}}),
                                    "http://127.0.0.1/p?a=\"1\"", PostVariableList(), 0, 200,
                                    Headers({{"Content-Type", "text/html"}}), page, none, report);
    PostVariableList vars;
    vars.Append(PostVariable("user", "bob"));
    LoginReport::GenerateJSONReport("POST", Map(), "http://127.0.0.1/login", vars,
                                    static_cast<int>(0xD0020002u), -1, Map(), "", none, report);
    // 0x50020000 is not zero but is the success code, named HttpErrorSuccess further down, so this
    // record must carry no "error" despite its 404.
    PostVariableList empty;
    LoginReport::GenerateJSONReport("POST", Map(), "u", empty, static_cast<int>(0x50020000u), 404,
                                    Map(), "", none, report);

    auto const records = Parse(report);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].at("method"), "GET");
    EXPECT_EQ(records[0].at("httpstatus"), "200");
    EXPECT_EQ(records[0].count("error"), 0u);
    EXPECT_EQ(records[0].count("postVars"), 0u);
    EXPECT_EQ(records[0].at("document"), "<p class=\\\"x\\\">C:\\\\path</p>\\t\\u0001\\r\\n\\\"}]");
    // No status came back: no "httpstatus", and the failure is named.
    EXPECT_EQ(records[1].count("httpstatus"), 0u);
    EXPECT_EQ(records[1].at("error"), "HttpErrorInternetTimeout");
    EXPECT_EQ(records[1].at("postVars"), "user=bob");
    // A status other than 200/302 is no failure; an empty post list gives no "postVars".
    EXPECT_EQ(records[2].at("httpstatus"), "404");
    EXPECT_EQ(records[2].count("error"), 0u);
    EXPECT_EQ(records[2].count("postVars"), 0u);
}

TEST(LoginReport, NoSpellingOfThePasswordReachesTheReport)
{
    // The space, @, / and & are characters URL encoding rewrites, so the encoded spellings differ
    // from the plain one.
    std::string const password = "p@ss w/rd&1";
    std::string const plus = std::string(StringConversionUtil::UrlEncode(password.c_str(), true).View());
    std::string const pct = std::string(StringConversionUtil::UrlEncode(password.c_str(), false).View());
    std::string lowerPlus = plus;
    // Turns %2F into %2f and leaves other letters alone, as servers may write either case. Testing
    // i + 2 against the size keeps both digits in range and cannot wrap on a short text.
    for (size_t i = 0; i + 2 < lowerPlus.size(); ++i) {
        if (lowerPlus[i] == '%') {
            lowerPlus[i + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowerPlus[i + 1])));
            lowerPlus[i + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowerPlus[i + 2])));
        }
    }
    // Basic authentication encodes user and password together, so this text does not contain the
    // password's own encoding. The masker is told only the password and must still hide it.
    std::string const basic = std::string(StringConversionUtil::Base64Encode(("bob:" + password).c_str(),
                                                                             ("bob:" + password).size()).View());
    SecretMasker secrets;
    secrets.Add(password.c_str());
    // An empty text matches at every position; if it counted as a secret, markers would turn up
    // throughout the report.
    secrets.Add("");  // ignored

    PostVariableList vars;
    vars.Append(PostVariable("username", "bob"));
    vars.Append(PostVariable("password", password.c_str()));
    // Three spellings go into the page. The URL, the Location header, the post variable and the
    // authorization header bring the rest, so each part of a record is covered.
    std::string const page = "<input value=\"" + password + "\"> echo=" + lowerPlus + " q=" + pct;
    QvString report;
    // The c_str() pointers come from temporaries that live until this statement ends, which covers
    // the whole call. Building the header maps in an earlier statement could leave them dangling.
    LoginReport::GenerateJSONReport(
        "POST", Headers({{"authorization", ("Basic " + basic).c_str()}}),
        ("http://127.0.0.1/login?pw=" + pct).c_str(), vars, 0, 302,
        Headers({{"Location", ("http://127.0.0.1/welcome?p=" + plus).c_str()}}), page.c_str(),
        secrets, report);

    std::string const text(report.View());
    // The fragment "w/rd" catches masking that hides only part of the password.
    for (const std::string& spelling : {password, plus, pct, lowerPlus, basic, std::string("w/rd")}) {
        EXPECT_EQ(text.find(spelling), std::string::npos) << spelling << " in " << text;
    }
    auto const records = Parse(report);
    ASSERT_EQ(records.size(), 1u);
    // The value is replaced as a whole by one marker, while the field names and separators stay
    // readable.
    EXPECT_EQ(records[0].at("postVars"), "username=bob&password=[PASSWORD]");
    EXPECT_NE(records[0].at("document").find("[PASSWORD]"), std::string::npos);
}

TEST(LoginReport, PagesCannotGrowTheReportWithoutBound)
{
    // Each page escapes to about 6 MiB: two records carry theirs, the third no longer fits with
    // its page and goes without it.
    std::string const big(3u * 1024 * 1024, '"');
    SecretMasker const secrets;
    QvString report;
    for (int i = 0; i < 3; ++i) {
        LoginReport::GenerateJSONReport("GET", Map(), "http://127.0.0.1/p", PostVariableList(), 0, 200, Map(),
                                        big.c_str(), secrets, report);
    }
    EXPECT_LE(report.GetLength(), LoginReport::kMaxReportBytes);
    auto records = Parse(report);
    ASSERT_EQ(records.size(), 3u);
    // Each quote becomes two bytes, so 3,145,728 quotes give 6,291,456 bytes, all of them kept.
    EXPECT_EQ(records[0].at("document").size(), 2 * big.size());
    // Only the page is given up: the entry stays, empty, and the status is still reported.
    EXPECT_EQ(records[2].at("document"), "");
    EXPECT_EQ(records[2].at("httpstatus"), "200");

    // A report at its limit takes no further record at all, and stays valid JSON.
    QvString full;
    // The letter y needs no escaping, so the page keeps its size. The 200 bytes left over hold the
    // first record's other entries but not a whole second record.
    std::string const filler(LoginReport::kMaxReportBytes - 200, 'y');
    LoginReport::GenerateJSONReport("GET", Map(), "http://127.0.0.1/p", PostVariableList(), 0, 200, Map(),
                                    filler.c_str(), secrets, full);
    uint32_t const before = full.GetLength();
    // Guards the set-up: had the page been dropped, the report would be short and the next record
    // would fit, proving nothing about the limit.
    ASSERT_GT(before, filler.size());  // the first record kept its page
    LoginReport::GenerateJSONReport("GET", Map(), "http://127.0.0.1/q", PostVariableList(), 0, 200, Map(),
                                    "", secrets, full);
    // Not even a separating comma may be added, or the list would no longer parse.
    EXPECT_EQ(full.GetLength(), before);
    EXPECT_EQ(Parse(full).size(), 1u);
}

TEST(LoginReport, ErrorNames)
{
    // Codes are unsigned here because those from 0x80000000 up do not fit a positive int; the cast
    // in the loop passes on the same bits. Code 0 has no name of its own, though a report given 0
    // writes no "error" at all.
    struct Case {
        uint32_t code;
        const char* name;
    } const cases[] = {
        {0x50020000, "HttpErrorSuccess"},         {0xD0020005, "HttpErrorNameNotResolved"},
        {0xD0020007, "HttpErrorSecInvalidCertCn"}, {0xD0022719, "HttpErrorSecReqClientAuthCert"},
        {0xD002271F, "HttpErrorConnectionAborted"}, {0xD0022721, "HttpErrorOperationCancelled"},
        {0, "HttpErrorUnknown"},                  {0xD0029999, "HttpErrorUnknown"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(LoginReport::GetHttpErrStrFromQVRESULT(static_cast<int>(c.code)), c.name);
    }
}

}  // namespace
}  // namespace QV
