// "trevanta.cfg": defaults, damaged files, field rules, and the management packets on top.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "testlib/agent_config.h"
#include "testlib/agent_hooks.h"
#include "testlib/audit_log.h"
#include "testlib/data_streams.h"
#include "testlib/ip_text.h"
#include "testlib/management_packets.h"

using namespace Trevanta;

namespace {

// Builds the bytes of a config file: the record, then its check word. The check is taken over the
// image before the word is stored, and a bad one is simply the right value plus 1.
std::string FileImage(const AgentConfigRecord& r, bool goodCheck) {
    std::string image(kConfigFileSize, '\0');
    memcpy(image.data(), r.bytes, kConfigRecordSize);
    uint32_t check = HBRACfgCrc(reinterpret_cast<const uint8_t*>(image.data())) + (goodCheck ? 0 : 1);
    // Low byte first, whatever the host's byte order: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) image[kConfigWords * 4 + static_cast<size_t>(i)] = static_cast<char>(check >> (8 * i));
    return image;
}

// The config, the audit log and the management session are process-wide state, so SetUp resets
// them for each test and points the config at a new temporary directory.
class ConfigTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        OpenAuditLog(65536);
        SetDataDirectory(dir_.Path().c_str());
        CloseManagementSession();
    }
    std::string File() const { return dir_.Read("trevanta.cfg"); }
    void WriteFile(const std::string& bytes) {
        ASSERT_TRUE(dir_.Write("trevanta.cfg", bytes));
        SetDataDirectory(dir_.Path().c_str());  // the next read loads it
    }
    // Reads the disk only and does not load the config, so call a getter first if a load is what
    // should write the file. Rebuilding the image from the record and comparing all bytes also
    // proves the check word; board address and MTU then stand as samples of the defaults.
    bool FileIsValidDefaults() {
        std::string f = File();
        // The size must be right before the copy below reads a full record from the string.
        if (f.size() != kConfigFileSize) return false;
        AgentConfigRecord r;
        memcpy(r.bytes, f.data(), kConfigRecordSize);
        return f == FileImage(r, true) && r.U32(cfg::kBoardIp) == IpAddr("192.168.0.98") &&
               r.U16(cfg::kMtu) == kDefaultMtu;
    }
    QVTest::TempDir dir_;
};

}  // namespace

TEST_F(ConfigTest, MissingFileGetsDefaults) {
    EXPECT_EQ(GetTrevantaCfgPath(), dir_.File("trevanta.cfg"));
    // With no file present, the first getters make the load happen that creates the defaults
    // checked on disk further down.
    EXPECT_EQ(HBRAGetBoardIP(), IpAddr("192.168.0.98"));
    EXPECT_EQ(HBRAGetSubnetMask(), IpAddr("255.255.255.0"));
    EXPECT_EQ(HBRAGetDefaultGateway(), IpAddr("192.168.0.1"));
    EXPECT_EQ(HBRAGetUseDHCP(), 1);
    EXPECT_EQ(HBRAGetTcpRxWindow(), 65535);
    EXPECT_EQ(HBRAGetTcpMTU(), 1458);
    EXPECT_EQ(HBRAGetTargetHTTPPort(), 80);
    EXPECT_EQ(HBRAGetTargetPassword(), DefaultTargetPasswordDigest());
    EXPECT_EQ(HBRAGetTargetPassword().size(), 40u);
    EXPECT_EQ(HBRAGetPassword(), "");
    EXPECT_EQ(HBRAGetHttpProxyServer(), "");
    EXPECT_EQ(HBRAGetConfig().Text(cfg::kBoardId, cfg::kBoardIdWidth), HBRAGetBoardUniqueID());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(HBRAGetBoardUniqueID().rfind("TRV", 0), 0u);
    EXPECT_TRUE(FileIsValidDefaults());
    struct stat st{};
    ASSERT_EQ(stat(dir_.File("trevanta.cfg").c_str(), &st), 0);
    // The mask drops the file type bits; what remains must allow reading and writing by the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(dir_.List(), "trevanta.cfg");  // no temporary left behind
}

// Damaged files are replaced by defaults: one byte short, a wrong check word, all 0xFF.
TEST_F(ConfigTest, DamagedFilesBecomeDefaults) {
    AgentConfigRecord r;
    // A group name that differs from the default, which is empty. If a damaged file were accepted,
    // "group" would show up below.
    HBRASetGroupNameInConfig(&r, "group");
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"4099 bytes", FileImage(r, true).substr(0, 4099)},
        {"bad check word", FileImage(r, false)},
        {"all 0xFF", std::string(kConfigFileSize, '\xFF')},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        WriteFile(c.bytes);
        // This getter triggers the load that replaces the file, so it has to run before the check
        // of the bytes on disk.
        EXPECT_EQ(HBRAGetGroupName(), "") << c.what;
        EXPECT_TRUE(FileIsValidDefaults()) << c.what;
    }
    // The log is not reset between the cases, so this shows that at least one of them reported a
    // failed check.
    EXPECT_NE(AuditLogContent().find("HBRAValidateCfg: Crc fail stored="), std::string::npos);
}

// A record of 0xFF bytes with a right check word: texts end at their widths, numbers keep
// their read rules.
TEST_F(ConfigTest, AllOnesRecordReadsWithinWidths) {
    AgentConfigRecord r;
    // No text has a terminator now, so only the field widths can end a read.
    memset(r.bytes, 0xFF, sizeof r.bytes);
    WriteFile(FileImage(r, true));
    EXPECT_EQ(HBRAGetBoardIP(), 0u);  // 255.255.255.255 reads as 0
    EXPECT_EQ(HBRAGetTargetPassword().size(), cfg::kPasswordWidth);
    EXPECT_EQ(HBRAGetTargetDNSName().size(), cfg::kDnsNameWidth);
    EXPECT_EQ(HBRAGetAuthUserName().size(), cfg::kAuthWidth);
    EXPECT_EQ(HBRAGetGroupName().size(), cfg::kLongWidth);
    EXPECT_EQ(HBRAGetPassword(), "");  // does not start with a letter or digit
    EXPECT_EQ(HBRAGetWebServerPort(), 0);  // 0xFFFFFFFF is no port
    // All ones in this 16-bit field is a valid port number and is returned as it stands; a stored
    // 0 is what gives the default.
    EXPECT_EQ(HBRAGetHttpProxyPort(), 65535);
}

TEST_F(ConfigTest, FieldRules) {
    AgentConfigRecord r = HBRAGetConfig();
    // Outer blanks are trimmed, and the inner space and the tab each become an underscore.
    HBRASetUniqueNameInConfig(&r, "  my test\tagent  ");
    HBRASetGroupNameInConfig(&r, "   Field Team North West Region");
    // Scheme and path are cut off; the host goes into the DNS name and 8080 into the HTTP port.
    EXPECT_TRUE(HBRASetTargetServerDNSName(&r, "http://controller.example:8080/velora/rta"));
    // Port 0, a port above 65535 and an empty host are all refused. The name read back later is
    // still controller.example, so a refused call leaves the record alone.
    EXPECT_FALSE(HBRASetTargetServerDNSName(&r, "other.example:0"));
    EXPECT_FALSE(HBRASetTargetServerDNSName(&r, "other.example:70000"));
    EXPECT_FALSE(HBRASetTargetServerDNSName(&r, "http://"));
    // These values are stored as they are and corrected on reading: MTU 0 reads as 1458, proxy
    // port 0 as 80 and an all-ones address as 0.
    r.SetU16(cfg::kMtu, 0);
    r.SetU16(cfg::kProxyPort, 0);
    r.SetU32(cfg::kBoardIp, 0xFFFFFFFF);
    ASSERT_TRUE(HBRAUpdateCfg(r));
    EXPECT_EQ(HBRAGetUniqueName(), "my_test_agent");
    EXPECT_EQ(HBRAGetGroupName(), "Field Team North West Region");
    // The long name is kept whole in its own field, while the short field holds only its first 15
    // characters.
    EXPECT_EQ(HBRAGetConfig().Text(cfg::kGroupShort, cfg::kShortWidth), "Field Team Nort");
    EXPECT_EQ(HBRAGetTargetDNSName(), "controller.example");
    EXPECT_EQ(HBRAGetTargetHTTPPort(), 8080);
    EXPECT_EQ(HBRAGetTcpMTU(), 1458);
    EXPECT_EQ(HBRAGetHttpProxyPort(), 80);
    EXPECT_EQ(HBRAGetBoardIP(), 0u);

    // A short name that is not the beginning of the long one wins (an older writer changed it).
    r = HBRAGetConfig();
    // Changes the short copy only. The long field still holds "Field Team North West Region",
    // which does not begin with "short", so the two now disagree.
    r.SetText(cfg::kGroupShort, cfg::kShortWidth, "short");
    ASSERT_TRUE(HBRAUpdateCfg(r));
    EXPECT_EQ(HBRAGetGroupName(), "short");

    // The file on disk reads back the same after a fresh load.
    SetDataDirectory(dir_.Path().c_str());
    EXPECT_EQ(HBRAGetUniqueName(), "my_test_agent");
    EXPECT_EQ(HBRAGetTargetHTTPPort(), 8080);
}

// The board id is "TRV" and the last 20 digits of the unique id, the SHA-1 of a text.
TEST_F(ConfigTest, BoardIdFromUniqueId) {
    SetUniqueId("abc");
    // The well-known SHA-1 of "abc". Its 40 digits split in half, and the second half, from
    // 25717850 on, forms the board id.
    EXPECT_EQ(GetDeviceUniqueId(), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(HBRAGetBoardUniqueID(), "TRV25717850C26C9CD0D89D");
    AgentHooks hooks;
    // A satellite name from the hook replaces the whole board id, prefix included.
    hooks.satelliteName = [] { return std::string("satellite-7"); };
    SetAgentHooks(hooks);
    EXPECT_EQ(HBRAGetBoardUniqueID(), "satellite-7");
    // Hooks are global, so put the empty set back before the next test.
    SetAgentHooks(AgentHooks{});
}

TEST_F(ConfigTest, EmptyDnsNameTakesTheTargetAddress) {
    AgentConfigRecord r = HBRAGetConfig();
    // The DNS name is left at its empty default, so the getter falls back to this address as
    // dotted text.
    r.SetU32(cfg::kTargetIp, IpAddr("10.1.2.3"));
    ASSERT_TRUE(HBRAUpdateCfg(r));
    EXPECT_EQ(HBRAGetTargetDNSName(), "10.1.2.3");
}

TEST_F(ConfigTest, WebServerPortRules) {
    void* handle = nullptr;
    // Out of range: the call reports -15.
    EXPECT_EQ(HBRASetWebServerPort(&handle, 70000, nullptr), -15);
    EXPECT_EQ(HBRASetWebServerPort(&handle, 8081, nullptr), 0);
    EXPECT_EQ(HBRAGetWebServerPort(), 8081);
    // A negative port only fills an empty setting. Here 8081 is stored, so the call succeeds and
    // changes nothing.
    EXPECT_EQ(HBRASetWebServerPort(&handle, -1, nullptr), 0);
    EXPECT_EQ(HBRAGetWebServerPort(), 8081);
    // Clears the stored port, so that the next negative value is taken: -8090 becomes 8090.
    EXPECT_EQ(HBRASetWebServerPort(&handle, 0, nullptr), 0);
    EXPECT_EQ(HBRASetWebServerPort(&handle, -8090, nullptr), 0);  // stored 0: the magnitude
    EXPECT_EQ(HBRAGetWebServerPort(), 8090);
    EXPECT_EQ(handle, nullptr);  // no web server in this build
}

// A file that cannot be written leaves the record in memory and reports the mismatch.
TEST_F(ConfigTest, UnwritableFileReportsFailure) {
    // This subdirectory is never created, so the file cannot be written there.
    SetDataDirectory((dir_.Path() + "/missing").c_str());
    AgentConfigRecord r;
    HBRASetGroupNameInConfig(&r, "kept");
    EXPECT_FALSE(HBRAWriteCfg(r));
    // The failed write does not roll back; the getter answers from the record in memory.
    EXPECT_EQ(HBRAGetGroupName(), "kept");
}

namespace {

// Builds one request: magic, id and session in the constructor, then the items through chained
// calls. A temporary lives to the end of its full expression, so the buffer is still there while
// Send runs and is freed right after.
struct Packet {
    DataOutputStream out;
    Packet(uint16_t id, uint32_t session) {
        InitDataOutputStream(&out, 1024);
        DSwriteUnsigned(&out, kManagementMagic);
        DSwriteUShort(&out, id);
        DSwriteUnsigned(&out, session);
    }
    ~Packet() { FreeDataOutputStream(&out); }
    // A string item is a 16-bit length followed by its characters. Calling U16 alone with a length
    // makes a string that is cut short.
    Packet& Str(const std::string& s) {
        DSwriteUShort(&out, static_cast<uint16_t>(s.size()));
        DSwriteString(&out, s.c_str());
        return *this;
    }
    Packet& U16(uint16_t v) {
        DSwriteUShort(&out, v);
        return *this;
    }
    Packet& U32(uint32_t v) {
        DSwriteUnsigned(&out, v);
        return *this;
    }
    // Calls the packet handler directly. Address and port are plain arguments that play the
    // sender, so no socket is involved.
    std::vector<uint8_t> Send(uint32_t address, int port) {
        return ProcessManagementPacket(address, port, out.buffer, static_cast<int>(out.count));
    }
};

struct Reply {
    // The stream points into this buffer, so the bytes live on the heap under shared ownership and
    // keep their address when a Reply is copied or returned.
    std::shared_ptr<std::vector<uint8_t>> bytes;  // what `rest` reads
    uint16_t id = 0;
    uint32_t session = 0;
    DataInputStream rest;
};

// Reads past the header and leaves the rest of the stream at the first item. Use it only where an
// answer is expected; requests that must be ignored are checked with empty() instead.
Reply Read(const std::vector<uint8_t>& bytes) {
    Reply r;
    r.bytes = std::make_shared<std::vector<uint8_t>>(bytes);
    InitDataInputStream(&r.rest, r.bytes->data(), static_cast<int>(r.bytes->size()));
    uint32_t magic = 0;
    DSreadUnsigned(&r.rest, &magic);
    EXPECT_EQ(magic, kManagementMagic);
    DSreadUShort(&r.rest, &r.id);
    DSreadUnsigned(&r.rest, &r.session);
    return r;
}

constexpr uint32_t kAdmin = 0x7F000001;
constexpr uint32_t kOther = 0x7F000002;

}  // namespace

// Adds a management password and a basic-auth password to the defaults. Both are distinctive
// texts, so a later test can search the audit log for them.
class ManagementTest : public ConfigTest {
protected:
    void SetUp() override {
        // The base must run first, because it selects the temporary directory that the config is
        // then read from and written to.
        ConfigTest::SetUp();
        AgentConfigRecord r = HBRAGetConfig();
        r.SetText(cfg::kMgmtPassword, cfg::kPasswordWidth, "s3cret-mgmt");
        r.SetText(cfg::kAuthPassword, cfg::kAuthWidth, "basic-pass");
        ASSERT_TRUE(HBRAUpdateCfg(r));
    }
    // The request goes out with session 0 and the reply brings the new number. The check is an
    // EXPECT because ASSERT macros need a function that returns void.
    uint32_t Identify(uint32_t address, int port) {
        Reply r = Read(Packet(kMgmtIdentify, 0).Str("s3cret-mgmt").Send(address, port));
        EXPECT_EQ(r.id, kMgmtIdentified);
        return r.session;
    }
};

// A wrong password opens nothing: the refusal carries session 0, and neither 0 nor a guessed
// number reads or writes the record.
TEST_F(ManagementTest, WrongPasswordOpensNoSession) {
    Reply refused = Read(Packet(kMgmtIdentify, 0).Str("guess").Send(kOther, 5000));
    EXPECT_EQ(refused.id, kMgmtIdentifyRefused);
    EXPECT_EQ(refused.session, 0u);
    EXPECT_EQ(refused.rest.position, refused.rest.length);  // no items
    EXPECT_TRUE(Packet(kMgmtReadConfig, 0).Send(kOther, 5000).empty());
    // Item 8 is the group name, so a write that got through would show in the last check.
    EXPECT_TRUE(Packet(kMgmtWriteConfig, 0).U16(8).Str("owned").Send(kOther, 5000).empty());
    EXPECT_EQ(Read(Packet(kMgmtIdentify, 0).Send(kOther, 5000)).id, kMgmtIdentifyRefused);  // absent string
    EXPECT_EQ(Read(Packet(kMgmtIdentify, 0).U16(40).Send(kOther, 5000)).id, kMgmtIdentifyRefused);  // cut string
    EXPECT_NE(HBRAGetGroupName(), "owned");
}

// A session belongs to the sender that opened it.
TEST_F(ManagementTest, SessionBelongsToItsSender) {
    uint32_t session = Identify(kAdmin, 4000);
    EXPECT_NE(session, 0u);
    // The next three requests each change one thing: the address, the port, then the session
    // number. Each gets no answer at all rather than a refusal.
    EXPECT_TRUE(Packet(kMgmtReadConfig, session).Send(kOther, 4000).empty());
    EXPECT_TRUE(Packet(kMgmtReadConfig, session).Send(kAdmin, 4001).empty());
    EXPECT_TRUE(Packet(kMgmtReadConfig, session + 1).Send(kAdmin, 4000).empty());
    // A later failed identify leaves the open session alone.
    Read(Packet(kMgmtIdentify, 0).Str("guess").Send(kOther, 5000));
    Reply r = Read(Packet(kMgmtReadConfig, session).Send(kAdmin, 4000));
    EXPECT_EQ(r.id, kMgmtConfig);
    EXPECT_EQ(r.session, session);
    uint16_t item = 0;
    char text[64];
    // The first item must be item 1, whose value is a string.
    ASSERT_EQ(DSreadUShort(&r.rest, &item), 1);
    EXPECT_EQ(item, 1);
    ASSERT_EQ(DSreadString(&r.rest, text, sizeof text), 1);
    EXPECT_STREQ(text, "Prototype");
    // Every text at its full width still fits one reply.
    AgentConfigRecord full = HBRAGetConfig();
    // Long values for the group, unique and DNS names make the reply large, to show that it is
    // still sent.
    HBRASetGroupNameInConfig(&full, std::string(63, 'g').c_str());
    HBRASetUniqueNameInConfig(&full, std::string(63, 'u').c_str());
    full.SetText(cfg::kTargetDnsName, cfg::kDnsNameWidth, std::string(255, 'd'));
    ASSERT_TRUE(HBRAUpdateCfg(full));
    EXPECT_EQ(Read(Packet(kMgmtReadConfig, session).Send(kAdmin, 4000)).id, kMgmtConfig);
    // A new identify replaces the session.
    uint32_t second = Identify(kOther, 6000);
    // Only one session exists at a time, so the first sender is now shut out even with its old
    // number.
    EXPECT_TRUE(Packet(kMgmtReadConfig, session).Send(kAdmin, 4000).empty());
    EXPECT_FALSE(Packet(kMgmtStatus, second).Send(kOther, 6000).empty());
}

// The status reply's speed items are 32 bits: a multi-gigabit summary reads as their maximum
// there, a figure that fits as it stands.
TEST_F(ManagementTest, StatusReplySpeedsSaturateTheirItems) {
    uint32_t session = Identify(kAdmin, 4000);
    AgentHooks hooks;
    hooks.lastResults = [] {
        StatusResults r;
        // 44450351000 is above 4294967295, the largest 32-bit value, so its item must read as that
        // maximum instead of wrapping round. The upload figure fits and passes unchanged.
        r.lastDownloadSpeed = 44450351000ull;
        r.lastUploadSpeed = 666862000;
        return r;
    };
    SetAgentHooks(hooks);
    Reply status = Read(Packet(kMgmtStatus, session).Send(kAdmin, 4000));
    // Reset before the assertion below, which would otherwise leave the hook in place if it ended
    // the test.
    SetAgentHooks(AgentHooks{});
    ASSERT_EQ(status.id, kMgmtStatusReply);
    std::map<uint16_t, uint32_t> items;
    uint16_t item = 0;
    // Items follow each other as an id and a 32-bit value, with item 2 as the exception. Its text
    // has to be skipped by its length, or everything after it would be read out of step.
    while (DSreadUShort(&status.rest, &item) == 1) {
        if (item == 2) {  // the version text: its length, then the text
            uint16_t length = 0;
            DSreadUShort(&status.rest, &length);
            status.rest.position += length;
            continue;
        }
        uint32_t value = 0;
        ASSERT_EQ(DSreadUnsigned(&status.rest, &value), 1) << item;
        items[item] = value;
    }
    // Item 1003 carries the download speed and 1005 the upload speed.
    EXPECT_EQ(items[1003], UINT32_MAX);
    EXPECT_EQ(items[1005], 666862000u);
}

TEST_F(ManagementTest, WriteConfigurationItems) {
    uint32_t session = Identify(kAdmin, 4000);
    // The item number decides how its value is read: 8 and 9 are strings, 3 is 32 bits, and 11, 16
    // and 24 are 16 bits. The unknown item stops the walk, yet the request still succeeds and the
    // items before it are stored.
    Reply ok = Read(Packet(kMgmtWriteConfig, session)
                        .U16(8).Str("  remote group")
                        .U16(9).Str("unit 7")
                        .U16(11).U16(8088)
                        .U16(3).U32(IpAddr("10.0.0.9"))
                        .U16(16).U16(0)
                        .U16(24).U16(1)
                        .U16(999).U16(1)  // unknown item: the walk ends here
                        .Send(kAdmin, 4000));
    EXPECT_EQ(ok.id, kMgmtWritten);
    EXPECT_EQ(HBRAGetGroupName(), "remote group");
    EXPECT_EQ(HBRAGetUniqueName(), "unit_7");
    EXPECT_EQ(HBRAGetTargetHTTPPort(), 8088);
    EXPECT_EQ(HBRAGetBoardIP(), IpAddr("10.0.0.9"));
    EXPECT_EQ(HBRAGetUseDHCP(), 0);
    EXPECT_EQ(HBRAGetAutoFWUpd(), 1);

    // A value that cannot be read, or a port of 0, fails the request and writes nothing.
    std::string before = File();
    // Item 8 is valid, but item 9 announces 50 characters that never come. Nothing is stored, not
    // even the group name, so a request is applied as a whole or not at all.
    EXPECT_EQ(Read(Packet(kMgmtWriteConfig, session).U16(8).Str("x").U16(9).U16(50).Send(kAdmin, 4000)).id,
              kMgmtWriteFailed);
    EXPECT_EQ(Read(Packet(kMgmtWriteConfig, session).U16(11).U16(0).Send(kAdmin, 4000)).id, kMgmtWriteFailed);
    // Comparing the whole file covers both failed requests at once.
    EXPECT_EQ(File(), before);
}

TEST_F(ManagementTest, StatusRebootAndNoPasswordInTheLog) {
    uint32_t session = Identify(kAdmin, 4000);
    Reply status = Read(Packet(kMgmtStatus, session).Send(kAdmin, 4000));
    EXPECT_EQ(status.id, kMgmtStatusReply);
    Reply reboot = Read(Packet(kMgmtReboot, session).Send(kAdmin, 4000));
    EXPECT_EQ(reboot.id, kMgmtRebooting);
    // Starts at -1, so the 0 checked below must have been set by the call.
    int delay = -1;
    EXPECT_TRUE(RebootRequested(&delay));
    EXPECT_EQ(delay, 0);
    // An unknown request id gets no answer, even within a valid session.
    EXPECT_TRUE(Packet(7, session).Send(kAdmin, 4000).empty());
    // Run the config read before searching the log, since it handles the record that holds both
    // passwords.
    Read(Packet(kMgmtReadConfig, session).Send(kAdmin, 4000));
    EXPECT_EQ(AuditLogContent().find("s3cret-mgmt"), std::string::npos);
    EXPECT_EQ(AuditLogContent().find("basic-pass"), std::string::npos);
    // Comes last because it wipes the passwords that SetUp stored; the empty management password
    // below shows the reset took effect.
    EXPECT_EQ(Read(Packet(kMgmtFactoryDefaults, session).Send(kAdmin, 4000)).id, kMgmtDefaulted);
    EXPECT_EQ(HBRAGetPassword(), "");
}
