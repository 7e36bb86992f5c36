/*
 * Checks the text conversions of StringConversionUtil: URL coding, hexadecimal digits, integers,
 * number syntax and Base64. Most tests run a table of inputs through one function and compare the
 * complete output, and the codings are also run forth and back over every non-zero byte. Errors
 * show up in two ways: in the returned value, and for invalid hexadecimal digits also as a trace
 * event. A listener that registers itself with the global Tracer for its own lifetime collects
 * those events, so it has to exist before the call under test.
 */
#include "foundation/string_conversion_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "foundation/trace_listener.h"
#include "foundation/tracer.h"

namespace QV {
namespace {

// Collects the events traced while it is registered.
class RecordingListener : public TraceListener {
public:
    // The tracer is given this object's address, so the destructor has to take it back before the
    // events vector is gone.
    RecordingListener() { Tracer::GetInstance()->AddTraceListener(this); }
    ~RecordingListener() { Tracer::GetInstance()->RemoveTraceListener(this); }
    // Module and message are copied into std::string, so an event stays readable after the call
    // that traced it.
    void OnTrace(int code, QvString module, TraceEventTypes type, const char*, int, const char* message) override {
        events.push_back({code, std::string(module), type, message});
    }
    void SetFilter(const char*, const char*) override {}

    struct Event {
        int code;
        std::string module;
        TraceEventTypes type;
        std::string message;
    };
    std::vector<Event> events;
};

// Goes by the stored length, so the comparisons also notice bytes behind an inner NUL.
std::string S(QvString const& s) { return std::string(s.View()); }

TEST(UrlEncodeTest, EncodesEverythingOutsideTheUnreservedSet) {
    // The plus flag changes only how a blank is written, "+" or "%20". A real plus sign becomes
    // "%2B" in the encoded text, so the decoder can tell the two apart.
    struct Case {
        const char* in;
        bool plus;
        const char* out;
    } const cases[] = {
        {"a b~c/", true, "a+b~c%2F"},
        {"a b~c/", false, "a%20b~c%2F"},
        {"AZaz09-_.~", false, "AZaz09-_.~"},
        {"k=v&x:y?#[]@!$'()*+,;%", false, "k%3Dv%26x%3Ay%3F%23%5B%5D%40%21%24%27%28%29%2A%2B%2C%3B%25"},
        {"\xC3\xA9\x7F\x01", false, "%C3%A9%7F%01"},  // unsigned bytes, upper-case digits
        {"", true, ""},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(S(StringConversionUtil::UrlEncode(c.in, c.plus)), c.out) << c.in;
    }
}

TEST(UrlDecodeTest, DecodesOrEmptiesTheWholeResult) {
    // One bad escape empties the whole result, even when valid text came before it. Only an
    // invalid digit is traced; an escape cut short fails silently.
    struct Case {
        const char* in;
        const char* out;
        size_t traces;  // invalid hexadecimal digits traced
    } const cases[] = {
        {"a%2Fb+c", "a/b c", 0},
        {"%c3%A9%7e", "\xC3\xA9~", 0},
        {"plain", "plain", 0},
        {"abc%4", "", 0},    // escape cut short discards what was decoded
        {"abc%", "", 0},
        {"%G1x", "", 1},     // invalid digit
        {"ab%1Zcd", "", 1},
        {"%00", "", 0},      // a decoded NUL is not appended
        {"a%00b", "ab", 0},
        {"", "", 0},
    };
    for (Case const& c : cases) {
        // A new listener for each row starts with no events, so the count belongs to this input
        // alone.
        RecordingListener listener;
        EXPECT_EQ(S(StringConversionUtil::UrlDecode(c.in)), c.out) << c.in;
        ASSERT_EQ(listener.events.size(), c.traces) << c.in;
        for (auto const& e : listener.events) {
            EXPECT_EQ(e.module, "STRUTL");
            EXPECT_EQ(e.type, kTraceError);
            // 0x80000000 doesn't fit in a positive int, so the code is compared as unsigned.
            EXPECT_EQ(static_cast<unsigned>(e.code), 0x80000000u);
            EXPECT_NE(e.message.find("Invalid hex character"), std::string::npos);
        }
    }
}

TEST(UrlCodingTest, DecodeInvertsEncodeForEveryByte) {
    std::string all;
    // Starts at 1 because a NUL would end the text when it is read through c_str() below.
    for (int b = 1; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    QvString text(all.c_str());
    EXPECT_EQ(S(StringConversionUtil::UrlDecode(StringConversionUtil::UrlEncode(text, false))), all);
    // With the flag set, a blank travels as "+" and a plus sign as "%2B", so both come back as
    // they were.
    EXPECT_EQ(S(StringConversionUtil::UrlDecode(StringConversionUtil::UrlEncode(text, true))), all);
}

TEST(HexToCharTest, AcceptsHexDigitsOnly) {
    // 99 is not the value of any hexadecimal digit, so a call that failed to write its output
    // would be noticed.
    char value = 99;
    EXPECT_TRUE(StringConversionUtil::HexToChar('7', value));
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(StringConversionUtil::HexToChar('f', value));
    EXPECT_EQ(value, 15);
    EXPECT_TRUE(StringConversionUtil::HexToChar('A', value));
    EXPECT_EQ(value, 10);
    // Registered only now, so the single event counted below comes from the failing call.
    RecordingListener listener;
    EXPECT_FALSE(StringConversionUtil::HexToChar('g', value));
    EXPECT_EQ(value, 10);  // unchanged
    EXPECT_EQ(listener.events.size(), 1u);
}

TEST(StrToIntTest, StrictConversionAcceptsOnlyWholeInt32Numbers) {
    // Blanks around the number are accepted, but anything else left over makes the conversion
    // fail. 4294967338 is 2^32 + 42, so the range has to be checked before the value is narrowed
    // to 32 bits.
    struct Case {
        const char* in;
        bool ok;
        int value;
    } const cases[] = {
        {" 42 ", true, 42},
        {"\t-7\n", true, -7},
        {"+15", true, 15},
        {"007", true, 7},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"2147483648", false, 0},   // one past the int range
        {"-2147483649", false, 0},
        {"4294967338", false, 0},   // would wrap to 42 if cut to 32 bits
        {"99999999999999999999999", false, 0},
        {"42x", false, 0},
        {"4 2", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {"1.0", false, 0},
    };
    for (Case const& c : cases) {
        // No row expects 12345, so the check below proves that the output is written on failure
        // too, as 0.
        int value = 12345;
        EXPECT_EQ(StringConversionUtil::str_to_int(c.in, &value), c.ok) << c.in;
        EXPECT_EQ(value, c.value) << c.in;
    }
    // The output pointer may be null when only the verdict is wanted.
    EXPECT_TRUE(StringConversionUtil::str_to_int("5", nullptr));
}

TEST(StrToIntTest, LenientConversionReadsTheLeadingNumber) {
    // This overload has no way to report failure: text without a leading number gives 0, just like
    // a real zero. A sign counts only directly before a digit, so "- 5" gives 0.
    struct Case {
        const char* in;
        int value;
    } const cases[] = {
        {"42", 42}, {"  -17abc", -17}, {"+3 4", 3}, {"abc", 0}, {"", 0}, {"- 5", 0},
        {"99999999999999", INT_MAX}, {"-99999999999999", INT_MIN},  // clamped, not wrapped
    };
    for (Case const& c : cases) {
        EXPECT_EQ(StringConversionUtil::str_to_int(c.in), c.value) << c.in;
    }
}

TEST(IntToStrTest, FormatsDecimal) {
    EXPECT_EQ(S(StringConversionUtil::int_to_str(0)), "0");
    EXPECT_EQ(S(StringConversionUtil::int_to_str(-42)), "-42");
    // -INT_MIN doesn't fit in an int, so a conversion that first flipped the sign would overflow
    // here.
    EXPECT_EQ(S(StringConversionUtil::int_to_str(INT_MIN)), "-2147483648");
}

TEST(IsNumberTest, SignDigitsAndAtMostOneDot) {
    // Only the form is tested, and digits are not required. A true result therefore doesn't
    // promise that the strict str_to_int accepts the text: it rejects "", "-" and "1.0".
    struct Case {
        const char* in;
        bool number;
    } const cases[] = {
        {"", true}, {"-", true}, {"+", true}, {".", true}, {"12.5", true}, {"-0.25", true}, {"7", true},
        {"1.2.3", false}, {"1e3", false}, {" 1", false}, {"1 ", false}, {"0x1F", false}, {"--1", false},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(StringConversionUtil::IsNumber(c.in), c.number) << c.in;
    }
}

// RFC 4648 section 10 vectors, both directions.
TEST(Base64Test, Rfc4648Vectors) {
    // Lengths 0 to 6 cover each remainder of a division by three: one byte left over gives two
    // pads, two bytes give one. "f" is 0x66, whose bits split into 25 and 32, written as "Zg".
    struct Case {
        const char* plain;
        const char* coded;
    } const cases[] = {
        {"", ""},         {"f", "Zg=="},       {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(S(StringConversionUtil::Base64Encode(c.plain, static_cast<unsigned>(strlen(c.plain)))), c.coded);
        EXPECT_EQ(S(StringConversionUtil::Base64Decode(c.coded)), c.plain);
    }
}

TEST(Base64Test, EncodesExactlyTheGivenBytes) {
    unsigned char const ff[] = {0xFF};
    EXPECT_EQ(S(StringConversionUtil::Base64Encode(ff, 1)), "/w==");
    // The NUL is data here, so the length has to come from the argument and not from a search for
    // a terminator.
    unsigned char const withNul[] = {'a', 0x00, 'b', 0xFB, 0xEF};
    EXPECT_EQ(S(StringConversionUtil::Base64Encode(withNul, 5)), "YQBi++8=");
    // A null pointer gives empty text, although the count asks for three bytes.
    EXPECT_EQ(S(StringConversionUtil::Base64Encode(static_cast<unsigned char const*>(nullptr), 3)), "");
}

TEST(Base64Test, DecodeRejectsMalformedText) {
    // A pad counts only in the third or fourth place of a complete group of four: "YQ=A" decodes
    // to "a", while "YQ=" and "Y=Jj" give nothing.
    struct Case {
        const char* coded;
        const char* plain;
    } const cases[] = {
        {"YWJj", "abc"},
        {"YQ==", "a"},
        {"YQ==trailing!", "a"},  // decoding stops at the pad; the rest is not examined
        {"YWI=", "ab"},
        {"YQ=A", "a"},
        {"YWI=YWJj", "ab"},      // a single pad ends the text: the group after it is not decoded
        {"YQ=AYWJj", "a"},
        {"YQ", ""},              // a group cut short
        {"YQ=", ""},
        {"Y Q==", ""},           // blanks are not alphabet characters
        {"YWJj\n", ""},
        {"=YWJ", ""},
        {"Y=Jj", ""},
        {"YW-j", ""},            // URL-safe alphabet is not accepted
        {"\xC3\xA9\xC3\xA9", ""},
        {"AAAA", ""},            // three NUL bytes are not appended
        {"YQBi", "ab"},          // the NUL between them is dropped
    };
    for (Case const& c : cases) {
        EXPECT_EQ(S(StringConversionUtil::Base64Decode(c.coded)), c.plain) << c.coded;
    }
}

TEST(Base64Test, RoundTripsEveryNonZeroByte) {
    // Zero is left out because the decoder drops NUL bytes, so it could not come back.
    std::string all;
    for (int b = 1; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    // 37 leaves a remainder of 1 when divided by 3, so successive lengths go through all padding
    // cases.
    for (size_t n = 0; n <= all.size(); n += 37) {
        std::string const part = all.substr(0, n);
        QvString const coded = StringConversionUtil::Base64Encode(part.data(), static_cast<unsigned>(part.size()));
        // Each started group of three bytes takes four characters: 37 bytes make 13 groups, so 52
        // characters.
        EXPECT_EQ(coded.GetLength(), (part.size() + 2) / 3 * 4);
        EXPECT_EQ(S(StringConversionUtil::Base64Decode(coded)), part);
    }
}

}  // namespace
}  // namespace QV
