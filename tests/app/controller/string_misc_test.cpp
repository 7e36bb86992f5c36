// Digests, the lenient Base64 decoder, URL encoding and text measurement.

#include "app/qt_test_printers.h"
#include "base64/base64_text.h"
#include "controller/string_misc.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFontDatabase>

namespace {

using namespace SkyletApp;

TEST(AppStringUtil, DigestsAreLowerCaseHexOfTheUtf8Bytes) {
    struct Case {
        QString text;
        char const* sha1;
        char const* sha256;
    } const cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.sha1, sha1Hex(c.text).toStdString());
        EXPECT_EQ(c.sha256, sha256Hex(c.text).toStdString());
    }
    // a non-ASCII text hashes as its UTF-8 bytes: "\xc3\xa9" read as Latin-1 is another text
    EXPECT_NE(sha1Hex(QStringLiteral("é")), sha1Hex(QString::fromLatin1("\xc3\xa9")));
    EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash("\xc3\xa9", QCryptographicHash::Sha256).toHex()),
              sha256Hex(QStringLiteral("é")));
}

TEST(AppStringUtil, Base64DecodesByItsOwnRules) {
    struct Case {
        char const* in;
        QByteArray out;
    } const cases[] = {
        {"YWJj", "abc"},
        {"YW Jj", "abc"},          // bytes outside the alphabet are skipped
        {"YW\nJ\tj!", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YWJ", ""},               // no "=": the incomplete group is dropped
        {"YWJjZA", "abc"},
        {"", ""},
        {"=", ""},
        {"Y=", QByteArray(1, char(0x60))},  // a lone value still gives its byte
        {"YWJj=ZGVm", "abc"},      // input after the first "=" is ignored
        {"/+/+", QByteArray("\xff\xef\xfe", 3)},
    };
    for (Case const& c : cases) EXPECT_EQ(c.out, decodeBase64(c.in)) << c.in;
}

// The same text under both rules: strict refuses what lenient skips or stops at, and decodes a
// last group without "=".
TEST(AppStringUtil, Base64StrictAndLenientRules) {
    std::optional<std::string> const refused;
    struct Case {
        char const* in;
        std::optional<std::string> lenient;
        std::optional<std::string> strict;
    } const cases[] = {
        {"YWJj", "abc", "abc"},
        {"YWI=", "ab", "ab"},
        {"YWI", "", "ab"},             // no "=": lenient drops the group, strict decodes it
        {"YWJjZA==", "abcd", "abcd"},
        {"YQ=====", "a", "a"},         // any number of trailing "="
        {"Y", "", refused},            // a lone value
        {"Y=", "`", refused},
        {"YW Jj", "abc", refused},     // a byte outside the alphabet
        {"YWJj=ZGVm", "abc", refused}, // "=" inside the text
        {"", "", ""},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(DecodeBase64Text(c.in, Base64Rules::Lenient), c.lenient) << c.in;
        EXPECT_EQ(DecodeBase64Text(c.in, Base64Rules::Strict), c.strict) << c.in;
    }
}

TEST(AppStringUtil, UrlEncodingKeepsUnreservedCharactersButThePoint) {
    struct Case {
        QString in;
        char const* out;
    } const cases[] = {
        {"abcXYZ019-_~", "abcXYZ019-_~"},
        {"a.b", "a%2Eb"},
        {"?=&+/:.@", "%3F%3D%26%2B%2F%3A%2E%40"},
        {"a b", "a%20b"},
        {QStringLiteral("é€"), "%C3%A9%E2%82%AC"},
        {"", ""},
    };
    for (Case const& c : cases) EXPECT_EQ(c.out, urlEncode(c.in).value_or("<none>").toStdString());
    EXPECT_FALSE(urlEncode(QString(QChar(0xd800))).has_value());
    EXPECT_FALSE(urlEncode(QString(QChar(0xdc00)) + "a").has_value());
}

TEST(AppStringUtil, TextSizeWrapsAtTheWidth) {
    QFont const font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    EXPECT_EQ(QSizeF(), textSize("", font, 100));
    QSizeF const one = textSize("word", font, 1000);
    EXPECT_GT(one.width(), 0);
    EXPECT_GT(one.height(), 0);
    QString const many = QString("word ").repeated(40).trimmed();
    QSizeF const wide = textSize(many, font, 10000);
    QSizeF const narrow = textSize(many, font, 100);
    EXPECT_DOUBLE_EQ(one.height(), wide.height());
    EXPECT_GT(narrow.height(), 4 * one.height());
    EXPECT_LE(narrow.width(), 100);
}

}  // namespace
