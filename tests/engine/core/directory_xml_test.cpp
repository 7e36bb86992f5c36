/*
 * Checks how DataStore::processXml turns a directory document into the tables of a Data object
 * that the caller owns. Most tests wrap a body with Doc, read it once through Read and then look
 * at the flag, the result code and the tables, since a read that fails can still leave header
 * values behind. The fixture at the end instead keeps one store and one Data object across several
 * documents, so its Remove and Clear edits act on what earlier documents left there, and the order
 * of the calls in a test matters.
 */
#include <optional>
#include <gtest/gtest.h>

#include <string>

#include "core/data_store.h"

namespace {

using QV::DataStore;
using QV::QvString;

// Reads `body` inside a SwConfig root into a working directory.
struct Read {
    DataStore store;
    DataStore::Data data;
    bool ok = false;

    // A failed read does not throw or assert here; it only leaves ok false, so a test can still
    // examine the result code and whatever reached data.
    explicit Read(std::string const& document, bool isDefaultConfig = false) {
        ok = store.processXml(QvString(document.c_str()), data, isDefaultConfig);
    }
    QVRESULT result() const { return store.GetUpdateResult(); }
    // Networks are handed out by value in an optional, while the profile, credential and script
    // tables give a pointer that is null for an unknown key.
    std::optional<QV::Network> network(char const* name) const { return data.networks.Find(QvString(name)); }
};

// The default attributes carry only protocol and ver. A test that wants a root without them must
// pass an empty string, and one that needs valid or groupid must spell out the whole attribute
// list.
std::string Doc(std::string const& body, std::string const& rootAttributes = "protocol=\"2\" ver=\"7\"") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SwConfig " + rootAttributes + ">\n" + body + "\n</SwConfig>\n";
}

TEST(DirectoryXmlTest, RootAttributesFillTheHeader) {
    Read const r(Doc("<SERIALNUMBER id=\"SN1\"/><AutoUpdate interval=\"600\" url=\"http://h/u?a=1&amp;\"/>",
                     "protocol=\"2\" ver=\"7\" valid=\"30\" minretry=\"5\" groupid=\"G1\""));
    EXPECT_TRUE(r.ok);
    auto const& h = r.data.configuration;
    EXPECT_EQ(h.protocol, 2);
    EXPECT_EQ(h.ver, 7);
    EXPECT_EQ(h.valid, 30);
    EXPECT_EQ(h.minretry, 5);
    EXPECT_EQ(h.groupid, "G1");
    EXPECT_EQ(h.serialnumber, "SN1");
    EXPECT_EQ(h.interval, 600);
    // The entity in the attribute is decoded once, so the stored URL ends in a plain ampersand.
    EXPECT_EQ(h.url, "http://h/u?a=1&");

    Read const bare(Doc("", ""));
    // A root without attributes is still a valid directory. Its protocol and ver come out as -1,
    // which keeps a missing number apart from a written 0.
    EXPECT_TRUE(bare.ok);
    EXPECT_EQ(bare.data.configuration.protocol, -1);
    EXPECT_EQ(bare.data.configuration.ver, -1);
    // The root element name is not case-sensitive.
    EXPECT_TRUE(Read("<swconfig ver=\"3\"></swconfig>").ok);
}

TEST(DirectoryXmlTest, DocumentsWithoutADirectoryRootFail) {
    struct Case {
        char const* what;
        char const* text;
    } const cases[] = {
        {"empty reply", ""},
        {"portal page served with 200", "<html><head><title>Login</title></head><body><form action=\"/x\"></form></body></html>"},
        {"stray end tag of the root name", "<html></SwConfig></html>"},
        {"other root", "<?xml version=\"1.0\"?><DirectoryList ver=\"3\"><Add></Add></DirectoryList>"},
        {"byte-order mark and text", "garbage before <SwConfig ver=\"1\"/>"},
    };
    // Each text must fail without leaving a network behind, even when it is well-formed markup or
    // contains an end tag with the right root name.
    for (auto const& c : cases) {
        Read const r(c.text);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.data.networks.Size(), 0u) << c.what;
    }
}

TEST(DirectoryXmlTest, NoUpdateAndInvalidRequestStopTheRead) {
    // The Add behind NoUpdate would store network X if the read went on, so the empty table proves
    // that it stopped there. The root attributes come earlier and are kept: protocol 2 and ver 7
    // are set, while valid and groupid, absent from this root, stay 0 and empty.
    Read const none(Doc("<NoUpdate/>\n<Add><NetworkList id=\"1\"><Network name=\"X\"/></NetworkList></Add>"));
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.result(), QV::QV_DS_S_NO_UPDATE);
    EXPECT_EQ(none.data.configuration.protocol, 2);
    EXPECT_EQ(none.data.configuration.ver, 7);
    EXPECT_EQ(none.data.configuration.valid, 0);
    EXPECT_EQ(none.data.configuration.groupid, "");
    EXPECT_EQ(none.data.networks.Size(), 0u);

    Read const invalid(Doc("<InvalidRequest>bad group</InvalidRequest>"));
    EXPECT_FALSE(invalid.ok);
    // Both stops return false, so only the result code tells a caller whether the server had
    // nothing new or refused the request.
    EXPECT_EQ(invalid.result(), QV::QV_DS_E_INVALID_REQUEST);
}

TEST(DirectoryXmlTest, NetworkAttributesAndDefaults) {
    // Before stands ahead of any NetworkList and so gets list 0 and profile 0; the networks inside
    // the list inherit id 3 and profileid 30 from it. The attributes they leave out show the
    // defaults expected below.
    Read const r(Doc(R"(<Add>
<Network name="Before"/>
<NetworkList id="3" profileid="30" proto="1" version="2">
<Network id="1" name="Plain"/>
<Network id="2" name="Wep" enctype="1" security="0" keyvalue="k"/>
<Network id="3" name="Wpa2" enctype="2" keyvalue="k"/>
<Network id="4" name="Wpa" enctype="3" keyvalue="pass" keysize="1"/>
<Network id="5" name="Dup" rank="1"/>
<Network id="6" name="Dup" rank="2"/>
<Network id="7" name="Big" rank="300" assoctype="-1" wlsnettype="4"/>
</NetworkList>
</Network>
</Add>)"));
    ASSERT_TRUE(r.ok);
    struct Case {
        char const* name;
        // The columns follow the order of the checks in the loop. Wep and Wpa2 carry a keyvalue in
        // the document but are expected with an empty key; only Wpa, with enctype 3, keeps its
        // key, and it gets keyindex 1 although the document names none.
        int list, profile, id, assoc, security, wls, keyindex, keysize;
        char const* key;
    } const cases[] = {
        {"Before", 0, 0, 0, 1, 1, 2, 0, 0, ""},
        {"Plain", 3, 30, 1, 1, 1, 2, 0, 0, ""},
        {"Wep", 3, 30, 2, 1, 0, 2, 0, 0, ""},
        {"Wpa2", 3, 30, 3, 1, 1, 2, 0, 0, ""},
        {"Wpa", 3, 30, 4, 1, 1, 2, 1, 1, "pass"},
        {"Big", 3, 30, 7, -1, 1, 4, 0, 0, ""},
    };
    for (auto const& c : cases) {
        std::optional<QV::Network> const n = r.network(c.name);
        // This has to be an ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(n.has_value()) << c.name;
        EXPECT_EQ(n->networklistid, c.list) << c.name;
        EXPECT_EQ(n->profileid, c.profile) << c.name;
        EXPECT_EQ(n->id, c.id) << c.name;
        EXPECT_EQ(n->assoctype, c.assoc) << c.name;
        EXPECT_EQ(n->security, c.security) << c.name;
        EXPECT_EQ(n->wlsnettype, c.wls) << c.name;
        EXPECT_EQ(n->keyindex, c.keyindex) << c.name;
        EXPECT_EQ(n->keysize, c.keysize) << c.name;
        EXPECT_EQ(n->keyvalue, c.key) << c.name;
    }
    // Networks are keyed by name, so the second Dup replaces the first although their ids, 5 and
    // 6, differ.
    EXPECT_EQ(r.network("Dup")->rank, 2);
    EXPECT_EQ(r.network("Big")->rank, 44);  // low 8 bits of 300
    // The stray </Network> end tag made no record.
    EXPECT_FALSE(r.network("").has_value());
    // Eight Network elements were read, and the two named Dup share one record: 8 - 1 = 7.
    EXPECT_EQ(r.data.networks.Size(), 7u);
}

TEST(DirectoryXmlTest, ProfileChildren) {
    // One profile covers the child elements: an empty one, one whose name differs in case, a
    // repeated one, and addresses with too few, too many or no parts. Two childless profiles
    // follow, one with an end tag and one written as an empty element.
    Read const r(Doc(R"(<Add>
<Profile id="10" protocol="1" ver="2">
<_DISPLAYNAME>Tamsel Hotspot</_DISPLAYNAME>
<_AUTOCONN></_AUTOCONN>
<Ssid>lower case is not a child</Ssid>
<_STATICIPADDR>10.1.2.3</_STATICIPADDR>
<_STATICIPSNET>10.1.2</_STATICIPSNET>
<_STATICIPGWAY>1.2.3.4.5</_STATICIPGWAY>
<_STATICIPDNS></_STATICIPDNS>
<CCHNUM>6</CCHNUM>
<CCHNUM>11</CCHNUM>
</Profile>
<Profile id="11"></Profile>
<Profile id="12"/>
<Network name="AfterEmptyProfile"/>
</Add>)"));
    ASSERT_TRUE(r.ok);
    QV::Profile const* p = r.data.profiles.Find(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->protocol, 1);
    EXPECT_EQ(p->ver, 2);
    EXPECT_EQ(p->_DISPLAYNAME, "Tamsel Hotspot");
    EXPECT_EQ(p->_AUTOCONN, 0);  // present and empty
    // Child names are matched with their case, unlike the root name, so the Ssid element leaves
    // SSID at its empty initial value.
    EXPECT_EQ(p->SSID, "");
    // A repeated child overwrites the earlier one: 6 is read first, then 11 stands.
    EXPECT_EQ(p->CCHNUM, 11);
    // Expected parts of each address: 1.2.3.4.5 keeps its first four numbers, and the three-part
    // 10.1.2 is expected as 10, 1, 2, 10. An empty element gives four zeros.
    int32_t const addr[4] = {10, 1, 2, 3}, mask[4] = {10, 1, 2, 10}, gw[4] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p->_STATICIPADDR[i], addr[i]);
        EXPECT_EQ(p->_STATICIPSNET[i], mask[i]);
        EXPECT_EQ(p->_STATICIPGWAY[i], gw[i]);
        EXPECT_EQ(p->_STATICIPDNS[i], 0);
    }
    ASSERT_NE(r.data.profiles.Find(11), nullptr);
    EXPECT_EQ(r.data.profiles.Find(11)->_AUTOCONN, 2);  // absent keeps the initial value
    // An empty-element profile has no children and swallows nothing that follows.
    EXPECT_NE(r.data.profiles.Find(12), nullptr);
    EXPECT_TRUE(r.network("AfterEmptyProfile").has_value());
}

TEST(DirectoryXmlTest, CredentialsScriptsAndFunctions) {
    // The section tag is written as add in lower case here and must work like Add.
    Read const r(Doc(R"(<Functions>
<Function id="/client/free-login/" mode="1"/>
<Function id="/client/phone-home-reg/url/" mode="http://h/reg?a=1&amp;"></Function>
</Functions>
<add>
<Credential name="operator"><UserName>alice</UserName><Password>s3cret</Password><Prefix>TSK/</Prefix><Realm>r.example</Realm><Certificate>C</Certificate></Credential>
<Credential name="nouser"><Password></Password></Credential>
<Script id="100" name="Portal" proto="1" ver="4"><script name="Portal"><FUNCTION name="_Connect"><EXIT code="150"/></FUNCTION></script></Script>
<Script id="101" name="Empty"/>
</add>)"));
    ASSERT_TRUE(r.ok);
    QV::Credential const* c = r.data.credentials.Find(QvString("operator"));
    ASSERT_NE(c, nullptr);
    // A UserName or Password element yields this fixed text whatever it contains. The nouser entry
    // shows both sides: its empty Password still gives the fixed text, while its missing UserName
    // stays empty. Prefix, Realm and Certificate are stored as written.
    EXPECT_EQ(c->UserName, "preconfigured");
    EXPECT_EQ(c->Password, "preconfigured");
    EXPECT_EQ(c->Prefix, "TSK/");
    EXPECT_EQ(c->Realm, "r.example");
    EXPECT_EQ(c->Certificate, "C");
    QV::Credential const* n = r.data.credentials.Find(QvString("nouser"));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->UserName, "");
    EXPECT_EQ(n->Password, "preconfigured");

    QV::Script const* s = r.data.scripts.Find(100);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, "Portal");
    EXPECT_EQ(s->proto, 1);
    EXPECT_EQ(s->ver, 4);
    // The body is the source text of the whole element, its own start and end tags included. The
    // nested script element differs only in case, and its end tag must not be taken for the end of
    // the outer Script.
    EXPECT_EQ(s->body,
              "<Script id=\"100\" name=\"Portal\" proto=\"1\" ver=\"4\"><script name=\"Portal\"><FUNCTION "
              "name=\"_Connect\"><EXIT code=\"150\"/></FUNCTION></script></Script>");
    ASSERT_NE(r.data.scripts.Find(101), nullptr);
    // A Script written as an empty element still makes a record, but there is no body text to
    // keep.
    EXPECT_EQ(r.data.scripts.Find(101)->body, "");

    // The mode is kept as text, since it can hold a number or a URL; entities in it are decoded as
    // in the header.
    EXPECT_EQ(r.data.functions.Find(QvString("/client/free-login/"))->mode, "1");
    EXPECT_EQ(r.data.functions.Find(QvString("/client/phone-home-reg/url/"))->mode, "http://h/reg?a=1&");
}

TEST(DirectoryXmlTest, NestedDefaultConfig) {
    // Kept as a separate string because the store must hold exactly this text, which the test
    // later reads again as a document of its own.
    std::string const factory =
        "<DefaultConfig protocol=\"1\" ver=\"3\" valid=\"9\" groupid=\"F\"><Add><NetworkList id=\"9\"><Network "
        "name=\"FactoryNet\"/></NetworkList></Add></DefaultConfig>";
    Read const r(Doc(factory + "<Add><NetworkList id=\"1\"><Network name=\"WorkNet\"/></NetworkList></Add>"));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.data.defaultConfiguration.present);
    EXPECT_EQ(r.data.defaultConfiguration.ver, 3);
    EXPECT_EQ(r.data.defaultConfiguration.valid, 9);
    EXPECT_EQ(r.data.defaultConfiguration.minretry, 0);
    EXPECT_EQ(r.data.defaultConfiguration.groupid, "F");
    EXPECT_EQ(r.data.defaultConfiguration.document, factory.c_str());
    EXPECT_TRUE(r.network("WorkNet").has_value());
    // The nested directory is only stored as text beside its header values; its networks must not
    // mix with those of the outer directory.
    EXPECT_FALSE(r.network("FactoryNet").has_value());

    // The kept document read as a directory of its own: its root is read once.
    Read const restored(factory, true);
    ASSERT_TRUE(restored.ok);
    EXPECT_EQ(restored.data.configuration.ver, 3);
    EXPECT_EQ(restored.data.configuration.groupid, "F");
    EXPECT_TRUE(restored.network("FactoryNet").has_value());
    EXPECT_EQ(restored.data.defaultConfiguration.document, factory.c_str());

    // An empty element still counts as present and its attributes are read, but no document text
    // is stored.
    Read const empty(Doc("<DefaultConfig ver=\"4\"/>"));
    ASSERT_TRUE(empty.ok);
    EXPECT_TRUE(empty.data.defaultConfiguration.present);
    EXPECT_EQ(empty.data.defaultConfiguration.ver, 4);
    EXPECT_EQ(empty.data.defaultConfiguration.document, "");
}

TEST(DirectoryXmlTest, TruncatedDocumentsFail) {
    struct Case {
        char const* what;
        std::string text;
    } const cases[] = {
        {"inside Add", "<SwConfig ver=\"1\"><Add><NetworkList id=\"1\"><Network name=\"A\"/>"},
        {"inside a Profile", "<SwConfig ver=\"1\"><Add><Profile id=\"4\"><SSID>x</SSID>"},
        {"inside Remove", "<SwConfig ver=\"1\"><Remove><Profile id=\"4\"/>"},
        {"inside Functions", "<SwConfig ver=\"1\"><Functions><Function id=\"a\" mode=\"b\"/>"},
        {"unreadable token inside Add", "<SwConfig ver=\"1\"><Add><Network name=\"A\"/>text</Add></SwConfig>"},
    };
    for (auto const& c : cases) {
        Read const r(c.text);
        EXPECT_FALSE(r.ok) << c.what;
        // A text that ends early and a token that cannot be read inside a section share one result
        // code.
        EXPECT_EQ(r.result(), QV::QV_DS_E_TRUNCATED) << c.what;
    }
    Read const profile("<SwConfig ver=\"1\"><Add><Profile id=\"4\"><SSID>x</SSID>");
    // A profile enters the table only once its end tag is read, so one cut off halfway leaves no
    // partial record.
    EXPECT_EQ(profile.data.profiles.Find(4), nullptr);
}

TEST(DirectoryXmlTest, CancelStopsTheRead) {
    DataStore store;
    DataStore::Data data;
    // The cancel comes before the read starts, so processXml must honour a request already pending
    // instead of resetting it. The document is otherwise valid, which leaves the cancel as the
    // only reason to fail.
    store.CancelUpdate();
    EXPECT_FALSE(store.processXml(QvString(Doc("<Add><Network name=\"A\"/></Add>").c_str()), data, false));
    EXPECT_EQ(store.GetUpdateStatus(), QV::kDataStoreStatusCancelled);
}

// Incremental edits of a working directory.
class IncrementalXmlTest : public ::testing::Test {
protected:
    // Network id 5 occurs in list 0 (Zero), list 3 (A) and list 4 (C), so a removal that ignored
    // the list would delete too much. StillList4 follows the end tag of list 4, to show which list
    // applies there.
    void SetUp() override {
        ASSERT_TRUE(store.processXml(QvString(Doc(R"(<Add>
<Network id="5" name="Zero"/>
<NetworkList id="3" profileid="30"><Network id="5" name="A"/><Network id="6" name="B"/><Network id="7" name="!W*~"/></NetworkList>
<NetworkList id="4"><Network id="5" name="C"/></NetworkList>
<Network id="6" name="StillList4"/>
<Profile id="1"></Profile><Profile id="2"></Profile>
<Script id="1"/><Credential name="c1"></Credential><Credential name="c2"></Credential>
</Add>)")
                                                    .c_str()),
                                     data, false));
    }
    // Works on the same store and data as SetUp, so each call edits what the previous one left.
    bool Apply(std::string const& body) { return store.processXml(QvString(Doc(body).c_str()), data, false); }
    bool Has(char const* name) { return data.networks.KeyExists(QvString(name)); }

    DataStore store;
    DataStore::Data data;
};

TEST_F(IncrementalXmlTest, RemoveByListAndById) {
    // List 3 and id 5 must both match: A goes, while B has another id and C and Zero belong to
    // other lists.
    ASSERT_TRUE(Apply("<Remove><NetworkList id=\"3\"><Network id=\"5\"/></NetworkList><Profile id=\"2\"/>"
                      "<Credential name=\"c2\"/><Script id=\"1\"/></Remove>"));
    EXPECT_FALSE(Has("A"));
    EXPECT_TRUE(Has("B"));
    EXPECT_TRUE(Has("C"));
    EXPECT_TRUE(Has("Zero"));
    EXPECT_EQ(data.profiles.Find(2), nullptr);
    EXPECT_NE(data.profiles.Find(1), nullptr);
    EXPECT_EQ(data.credentials.Find(QvString("c2")), nullptr);
    EXPECT_EQ(data.scripts.Find(1), nullptr);

    // A NetworkList without children removes the whole list, here the remaining B and the wildcard
    // name.
    ASSERT_TRUE(Apply("<Remove><NetworkList id=\"3\"/></Remove>"));
    EXPECT_FALSE(Has("B"));
    EXPECT_FALSE(Has("!W*~"));
    // Wildcard names have a table of their own, which must shrink together with the networks or a
    // removed pattern could still match.
    EXPECT_EQ(data.wildcards.Size(), 0);
    EXPECT_TRUE(Has("C"));

    // Before any NetworkList only list 0 matches.
    ASSERT_TRUE(Apply("<Remove><Network id=\"5\"/></Remove>"));
    EXPECT_FALSE(Has("Zero"));
    EXPECT_TRUE(Has("C"));
    // A NetworkList end tag does not reset the list context.
    EXPECT_EQ(data.networks.Find(QvString("StillList4"))->networklistid, 4);
}

TEST_F(IncrementalXmlTest, ClearEmptiesTheCurrentSection) {
    ASSERT_TRUE(Apply("<NetworkLists><Clear></Clear></NetworkLists><Add><Network name=\"New\"/></Add>"));
    // SetUp left six networks; Clear removes them before the Add in the same document runs, so
    // only New remains. Profiles belong to another section and keep their two records.
    EXPECT_EQ(data.networks.Size(), 1u);
    EXPECT_TRUE(Has("New"));
    EXPECT_EQ(data.wildcards.Size(), 0);
    EXPECT_EQ(data.profiles.Size(), 2u);

    // The empty-element form of Clear works inside a section too. Each one empties only its own
    // table, which is why the script is still there afterwards.
    ASSERT_TRUE(Apply("<Profiles><Clear/></Profiles><Credentials><Clear/></Credentials>"));
    EXPECT_EQ(data.profiles.Size(), 0u);
    EXPECT_EQ(data.credentials.Size(), 0u);
    EXPECT_EQ(data.scripts.Size(), 1u);

    // Without a section nothing is emptied; the token after an empty Clear is dropped, so
    // an Add right behind it is passed over.
    ASSERT_TRUE(Apply("<Clear/><Add><Network name=\"Skipped\"/></Add>"));
    EXPECT_FALSE(Has("Skipped"));
    EXPECT_TRUE(Has("New"));
}

}  // namespace
