#include "core/xml_queue_of_strings_on_disk.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/core_test_files.h"

namespace {

using CoreTest::TempDir;
using QV::QvString;
using QV::XmlQueueOfStringsOnDisk;

TEST(XmlQueueTest, EmptyQueueBytes) {
    TempDir dir;
    XmlQueueOfStringsOnDisk queue;
    ASSERT_EQ(queue.Init(QvString(dir.File("nur.xml").c_str())), 0u);
    EXPECT_TRUE(CoreTest::Exists(dir.File("nur.xml")));
    ASSERT_EQ(queue.Save(), 0u);
    EXPECT_EQ(CoreTest::ReadFile(dir.File("nur.xml")), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root >\n</root>");
}

TEST(XmlQueueTest, ItemsAndEscapedAttributesRoundTrip) {
    TempDir dir;
    QvString const path(dir.File("nur.xml").c_str());
    XmlQueueOfStringsOnDisk queue;
    queue.Init(path);
    queue.AddAttributes(QvString("RegNo"), QvString("say \"hi\" & <bye>"));
    queue.Append(QvString("a=1&b=2"));
    queue.Append(QvString("c=3"));
    ASSERT_EQ(queue.Save(), 0u);
    EXPECT_EQ(CoreTest::ReadFile(dir.File("nur.xml")),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<root RegNo=\"say &quot;hi&quot; &amp; &lt;bye&gt;\" >\n"
              "<NurItem0><![CDATA[a=1&b=2]]></NurItem0>\n"
              "<NurItem1><![CDATA[c=3]]></NurItem1>\n"
              "</root>");

    XmlQueueOfStringsOnDisk back;
    ASSERT_EQ(back.Init(path), 0u);
    ASSERT_EQ(back.Size(), 2);
    EXPECT_EQ(back[0], "a=1&b=2");
    EXPECT_EQ(back[1], "c=3");
    EXPECT_EQ(back.GetAttribute(QvString("RegNo")), "say \"hi\" & <bye>");
    EXPECT_EQ(back.GetAttributesCount(), 1);
    EXPECT_EQ(back.GetAttribute(QvString("NextLoginSequence")), "");
    EXPECT_EQ(back.GetAttributesCount(), 2);  // reading an absent attribute adds it

    // Items are renumbered from 0 at every save.
    back.Remove(0);
    ASSERT_EQ(back.Save(), 0u);
    EXPECT_NE(CoreTest::ReadFile(dir.File("nur.xml")).find("<NurItem0><![CDATA[c=3]]></NurItem0>"), std::string::npos);
}

// An item holding the end of a CDATA section (as an edited file may) is written so that it
// reads back whole, and nothing after it is lost.
TEST(XmlQueueTest, ItemWithCdataEndReadsBackWhole) {
    TempDir dir;
    QvString const path(dir.File("nur.xml").c_str());
    XmlQueueOfStringsOnDisk queue;
    queue.Init(path);
    queue.Append(QvString("a]]>b]]>"));
    queue.Append(QvString("after"));
    ASSERT_EQ(queue.Save(), 0u);
    XmlQueueOfStringsOnDisk back;
    ASSERT_EQ(back.Init(path), 0u);
    ASSERT_EQ(back.Size(), 2);
    EXPECT_EQ(back[0], "a]]>b]]>");
    EXPECT_EQ(back[1], "after");
}

// An item of more than 16 MiB (a long stored report) is saved whole, with the item after it.
TEST(XmlQueueTest, AnItemOfAnyLengthIsSaved) {
    TempDir dir;
    QvString const path(dir.File("nur.xml").c_str());
    XmlQueueOfStringsOnDisk queue;
    queue.Init(path);
    std::string const big(17u * 1024 * 1024 + 3, 'r');
    queue.Append(QvString(big.c_str()));
    queue.Append(QvString("after"));
    ASSERT_EQ(queue.Save(), 0u);
    std::string const text = CoreTest::ReadFile(dir.File("nur.xml"));
    std::string const items = "<NurItem0><![CDATA[" + big + "]]></NurItem0>\n<NurItem1><![CDATA[after]]></NurItem1>\n</root>";
    ASSERT_GE(text.size(), items.size());
    EXPECT_TRUE(text.compare(text.size() - items.size(), items.size(), items) == 0);
}

// A whole file is read; a damaged one (cut short, not XML, no declaration or root) is kept
// aside as "nur.xml.damaged" and the queue starts empty, so no save is taken for it.
TEST(XmlQueueTest, ReadingRules) {
    struct Case {
        char const* what;
        std::string file;
        int items;
        bool damaged;
    } const cases[] = {
        {"element names play no part", "<?xml version=\"1.0\"?><root><A>x</A><B>y</B></root>", 2, false},
        {"empty file", "", 0, false},
        {"no declaration", "<root><A>x</A></root>", 0, true},
        {"unreadable token", "<?xml version=\"1.0\"?><root><A>x</A>junk</root>", 0, true},
        {"cut before </root>", "<?xml version=\"1.0\"?><root RegNo=\"4711\"><A>x</A><B>y", 0, true},
        {"random bytes", std::string("\x01\xfe<\x00\x80zz", 7), 0, true},
    };
    for (auto const& c : cases) {
        TempDir dir;
        CoreTest::WriteFile(dir.File("nur.xml"), c.file);
        XmlQueueOfStringsOnDisk queue;
        EXPECT_EQ(queue.Init(QvString(dir.File("nur.xml").c_str())), 0u) << c.what;
        EXPECT_EQ(queue.Size(), c.items) << c.what;
        if (c.damaged) {
            EXPECT_EQ(CoreTest::ReadFile(dir.File("nur.xml.damaged")), c.file) << c.what;
            EXPECT_EQ(queue.GetAttributesCount(), 0) << c.what;
            EXPECT_EQ(CoreTest::ReadFile(dir.File("nur.xml")), "") << c.what;
        }
    }
}

TEST(XmlQueueTest, SaveReportsAFileThatCannotBeWritten) {
    TempDir dir;
    XmlQueueOfStringsOnDisk queue;
    queue.Init(QvString((dir.Dir() + "no-such-folder/nur.xml").c_str()));
    queue.Append(QvString("x"));
    EXPECT_EQ(queue.Save(), QV::QV_E_FAIL);
    EXPECT_EQ(queue.Size(), 1);
}

}  // namespace
