/*
 * Checks the binary form of the configuration store byte for byte. GoldenData builds records in
 * memory, SerializeToBytes turns them into bytes, and ReadBytes and ReadResult parse bytes back,
 * the first expecting success and the second returning the result code. I32 and Str put together
 * expected or damaged input by hand, independent of the serializer. The damage tests cut, extend
 * or rearrange valid input and expect QV_DS_E_DAMAGED, and ShortFile stands in for a file that
 * runs out of room during a write.
 */
#include <optional>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/data_store.h"
#include "core/serializer.h"
#include "core/unserializer.h"
#include "engine/core/core_test_files.h"
#include "foundation/qv_file.h"

namespace {

using QV::DataStore;
using QV::QvString;

// Little-endian builders for expected bytes.
std::string I32(int32_t v) {
    // The cast to unsigned keeps the shifts well defined for negative values: -3 becomes FD FF FF
    // FF.
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}
// A string is its byte count followed by the bytes, with no terminator: "G" gives 01 00 00 00 47.
std::string Str(std::string const& t) { return I32(static_cast<int32_t>(t.size())) + t; }

// The records of the golden file tests/engine/core/data/golden_config.dat.
DataStore::Data GoldenData() {
    // Tied to the golden file: a changed stored value or an added record changes the bytes and
    // breaks the comparison until the file is changed with it.
    DataStore::Data d;
    auto& h = d.configuration;
    h.protocol = 2;
    h.ver = 7;
    h.valid = 30;
    h.minretry = 60;
    h.groupid = "G";
    h.interval = 3600;
    h.url = "http://u/?";
    h.serialnumber = "S1";
    h.registrationNumber = "R9";
    // Eight different bytes, so a swapped or shortened 64-bit value cannot go unnoticed.
    h.lastUpdate = 0x0102030405060708;
    h.etag = "E";

    QV::Network n;
    n.id = 5;
    n.networklistid = 3;
    n.profileid = 10;
    n.name = "Cafe";
    n.rank = 1;
    n.scriptid = 100;
    n.security = 1;
    n.assoctype = 1;
    n.enctype = 1;
    n.keyvalue = "k";
    n.keyindex = 1;
    // Has no place in the stored record, so the value read back is empty.
    n.wildcard = "never stored";
    d.AddToMap(n);

    QV::Profile p;
    p.id = 10;
    p.protocol = 1;
    p.ver = 2;
    p._DISPLAYNAME = "P";
    p._IPSET = 1;
    int32_t const addr[4] = {10, 1, 2, 3}, mask[4] = {255, 255, 255, 0}, gw[4] = {10, 1, 2, 1};
    std::memcpy(p._STATICIPADDR, addr, sizeof addr);
    std::memcpy(p._STATICIPSNET, mask, sizeof mask);
    std::memcpy(p._STATICIPGWAY, gw, sizeof gw);
    p.SSID = "Cafe";
    d.profiles.SetAt(p.id, p);

    QV::Script s;
    s.proto = 1;
    s.name = "S";
    s.id = 100;
    s.ver = 4;
    s.body = "<Script/>";
    d.scripts.SetAt(s.id, s);

    QV::Credential c;
    c.name = "basic";
    c.UserName = QV::kCredentialMarker;
    c.Password = QV::kCredentialMarker;
    d.credentials.SetAt(c.name, c);

    QV::Function f;
    f.id = "/f/";
    f.mode = "1";
    d.functions.SetAt(f.id, f);
    return d;
}

std::string SerializeToBytes(DataStore::Data const& d) {
    std::string bytes;
    QV::Serializer out(&bytes);
    // EXPECT rather than ASSERT, because the fatal macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(DataStore::Serialize(out, d));
    return bytes;
}

DataStore::Data ReadBytes(std::string const& bytes) {
    DataStore::Data d;
    QV::Unserializer in(bytes.data(), bytes.size());
    EXPECT_EQ(DataStore::Unserialize(in, d), 0u);
    return d;
}

TEST(BinaryStoreTest, WritesTheGoldenBytesAndReadsThemBack) {
    std::string const golden = CoreTest::ReadFile(CoreTest::DataPath("golden_config.dat"));
    ASSERT_EQ(golden.size(), 386u);
    EXPECT_EQ(SerializeToBytes(GoldenData()), golden);

    DataStore::Data const d = ReadBytes(golden);
    EXPECT_EQ(d.configuration.lastUpdate, 0x0102030405060708);
    EXPECT_EQ(d.configuration.registrationNumber, "R9");
    EXPECT_EQ(d.configuration.etag, "E");
    std::optional<QV::Network> const n = d.networks.Find(QvString("Cafe"));
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->keyvalue, "k");
    EXPECT_EQ(n->keyindex, 1);
    // GoldenData does not set this field, so -1 is not a value it assigned; the same goes for the
    // 2 in _AUTOCONN below.
    EXPECT_EQ(n->reserved5, -1);
    EXPECT_EQ(n->wildcard, "");
    QV::Profile const* p = d.profiles.Find(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->_STATICIPSNET[0], 255);
    EXPECT_EQ(p->_STATICIPGWAY[3], 1);
    EXPECT_EQ(p->_AUTOCONN, 2);
    ASSERT_NE(d.scripts.Find(100), nullptr);
    EXPECT_EQ(d.scripts.Find(100)->body, "<Script/>");
    EXPECT_EQ(d.credentials.Find(QvString("basic"))->Password, "preconfigured");
    EXPECT_EQ(d.functions.Find(QvString("/f/"))->mode, "1");
    // Read back and written again: the same bytes.
    EXPECT_EQ(SerializeToBytes(d), golden);
}

TEST(BinaryStoreTest, EmptyStoreIsHeaderAndFiveEmptySections) {
    DataStore::Data empty;
    std::string const bytes = SerializeToBytes(empty);
    std::string header;
    QV::Serializer out(&header);
    // The configuration writes its own header, so the expected bytes spell out only the sections:
    // tags 2, 4, 6, 8 and 10, each followed by a count of 0, 40 bytes in all.
    empty.configuration.Write(out);
    EXPECT_EQ(bytes, header + I32(2) + I32(0) + I32(4) + I32(0) + I32(6) + I32(0) + I32(8) + I32(0) + I32(10) + I32(0));
    DataStore::Data const back = ReadBytes(bytes);
    EXPECT_EQ(back.networks.Size() + back.profiles.Size() + back.scripts.Size() + back.credentials.Size() +
                  back.functions.Size(),
              0u);
}

TEST(BinaryStoreTest, NetworkKeyFieldsAreStoredOnlyForKeyedEncryption) {
    // The key fields are stored when security is 1 and enctype is 1 or 3; one condition alone is
    // not enough, as {3, 0} and {2, 1} show.
    struct Case {
        int8_t enctype;
        int8_t security;
        bool stored;
    } const cases[] = {{2, 1, false}, {1, 1, true}, {3, 1, true}, {3, 0, false}, {0, 1, false}};
    for (auto const& c : cases) {
        QV::Network n;
        n.name = "N";
        n.enctype = c.enctype;
        n.security = c.security;
        n.keyvalue = "secret";
        n.keyindex = 3;
        n.keysize = 2;
        std::string bytes;
        QV::Serializer out(&bytes);
        n.Write(out);
        // The 12 extra bytes are the length and text of "secret" (4 + 6) and one byte each for
        // keyindex and keysize.
        EXPECT_EQ(bytes.size(), c.stored ? 46u : 34u) << int(c.enctype) << "/" << int(c.security);
        QV::Network back;
        QV::Unserializer in(bytes.data(), bytes.size());
        back.Read(in);
        EXPECT_EQ(back.keyvalue, c.stored ? "secret" : "");
        EXPECT_EQ(back.keyindex, c.stored ? 3 : 0);
        EXPECT_EQ(back.keysize, c.stored ? 2 : 0);
    }
}

TEST(BinaryStoreTest, StringEncodings) {
    std::string bytes;
    QV::Serializer out(&bytes);
    out << QvString("");
    EXPECT_EQ(bytes, std::string(4, '\0'));

    // A stored text with a NUL reads back cut there; a length of 0 keeps the value; a
    // negative length (no writer makes one) is damage and ends the input.
    std::string const stream = Str(std::string("ab\0cd", 5)) + I32(0) + I32(-3) + Str("more");
    QV::Unserializer in(stream.data(), stream.size());
    QvString a("old"), b("keep"), c("keep2"), d("keep3");
    in >> a >> b;
    EXPECT_EQ(a, "ab");
    EXPECT_EQ(b, "keep");
    // The zero length used up only its own 4 bytes; 12 remain, the length -3 and the 8 bytes of
    // "more".
    EXPECT_FALSE(in.AtEnd());
    in >> c >> d;
    EXPECT_EQ(c, "keep2");
    // The text "more" is intact in the stream, yet d is unchanged because the bad length before it
    // ended the input.
    EXPECT_EQ(d, "keep3");
    EXPECT_TRUE(in.AtEnd());
}

QVRESULT ReadResult(std::string const& bytes) {
    DataStore::Data d;
    QV::Unserializer in(bytes.data(), bytes.size());
    return DataStore::Unserialize(in, d);
}

// The store is read strictly: anything but a whole file is damage, never an empty directory.
TEST(BinaryStoreTest, AnythingButAWholeFileIsDamaged) {
    std::string const golden = CoreTest::ReadFile(CoreTest::DataPath("golden_config.dat"));
    // Tries each length from 0 to 385, including cuts that fall exactly between two sections, so a
    // missing section does not pass for an empty one.
    for (size_t n = 0; n < golden.size(); ++n) {
        EXPECT_EQ(ReadResult(golden.substr(0, n)), QV::QV_DS_E_DAMAGED) << "cut to " << n;
    }
    EXPECT_EQ(ReadResult(golden), 0u);

    // This header and the sections in empty are the valid parts that most cases below alter in one
    // place. Each empty section takes 8 bytes, so substr(8) drops the first and substr(16) the
    // first two.
    std::string header;
    QV::Serializer out(&header);
    DataStore::Data().configuration.Write(out);
    std::string const empty = I32(2) + I32(0) + I32(4) + I32(0) + I32(6) + I32(0) + I32(8) + I32(0) + I32(10) + I32(0);
    std::string random(400, '\0');
    // Not random at run time: each byte is bits 11 to 18 of a multiple of its index, so a failure
    // comes up again with the same 400 bytes.
    for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 11);
    struct Case {
        char const* what;
        std::string bytes;
    } const cases[] = {
        {"zero length", ""},
        {"random bytes", random},
        {"header only", header},
        {"count far beyond the file", header + I32(2) + I32(0x7FFFFFFF) + I32(3)},
        {"string length far beyond the file",
         header + I32(2) + I32(1) + I32(3) + I32(1) + I32(1) + I32(1) + "\x02" + I32(0x7FFFFFF0)},
        {"negative count", header + I32(2) + I32(-5) + empty.substr(8)},
        {"record behind the wrong tag", header + I32(2) + I32(1) + I32(5) + std::string(40, '\0') + empty.substr(8)},
        {"sections out of order", header + I32(4) + I32(0) + I32(2) + I32(0) + empty.substr(16)},
        {"unknown tag", header + I32(77) + empty},
        {"bytes after the last section", header + empty + "x"},
        {"wrong version", [] {
             DataStore::Data d;
             // Only the version is off; the sections behind this header are valid, so the
             // rejection has to come from it.
             d.configuration.ver = -7;
             std::string b;
             QV::Serializer o(&b);
             d.configuration.Write(o);
             return b;
         }() + empty},
        {"a header string claiming 2 GB", I32(1) + I32(2) + I32(3) + I32(4) + I32(0x7FFFFFFF) + "xyz"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(ReadResult(c.bytes), QV::QV_DS_E_DAMAGED) << c.what;
    }
    // The control for the table: the unaltered parts do read, so the cases above fail because of
    // the damage put into them.
    EXPECT_EQ(ReadResult(header + empty), 0u);
}

// Carries raw bytes in a QvString; the length is passed along because the data may hold NULs,
// where a C string would end.
QvString Bytes(std::string const& bytes) {
    QvString text;
    text.SetString(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return text;
}

// "default.dat" too: the factory header and a document, nothing more or less.
TEST(BinaryStoreTest, FactoryFileIsReadStrictly) {
    QV::DefaultConfiguration defaults;
    defaults.document = "<DefaultConfig ver=\"1\"></DefaultConfig>";
    std::string bytes;
    QV::Serializer out(&bytes);
    defaults.Write(out);
    QV::DefaultConfiguration back;
    EXPECT_EQ(DataStore::UnserializeDefaults(Bytes(bytes), back), 0u);
    EXPECT_TRUE(back.present);
    EXPECT_EQ(back.document, defaults.document);
    // Starts at 0, so an empty file is damage too, and stops one byte short of the whole.
    for (size_t n = 0; n < bytes.size(); ++n) {
        QV::DefaultConfiguration cut;
        EXPECT_EQ(DataStore::UnserializeDefaults(Bytes(bytes.substr(0, n)), cut), QV::QV_DS_E_DAMAGED) << n;
    }
    QV::DefaultConfiguration longer;
    std::string const tail = bytes + "zz";
    EXPECT_EQ(DataStore::UnserializeDefaults(Bytes(tail), longer), QV::QV_DS_E_DAMAGED);
}

// A file that takes only `room` bytes, as a full disk would.
class ShortFile final : public QV::QvFile {
public:
    explicit ShortFile(int room) : room_(room) {}
    bool Open(QvString const&, int, bool) override { return true; }
    bool Close() override { return true; }
    // Takes what still fits and returns that count: with room for 10, writes of 4 bytes return 4,
    // 4, 2 and then 0. The max keeps a negative count from turning into a huge size.
    int Write(void const* buffer, int count) override {
        int const n = std::min(count, room_);
        written_.append(static_cast<char const*>(buffer), static_cast<size_t>(std::max(n, 0)));
        room_ -= n;
        return n;
    }
    int Read(void*, int) override { return 0; }
    bool RemoveFile(QvString const&) override { return false; }
    bool CopyFile(QvString const&, QvString const&) override { return false; }
    bool Rename(QvString const&, QvString const&) override { return false; }
    int GetFileSize(QvString const&) override { return -1; }
    bool Seek(int) override { return true; }
    bool Truncate() override { return true; }
    bool IsEOF() override { return false; }
    bool IsOpen() override { return true; }
    bool Flush() override { return true; }
    bool Exists(QvString const&) override { return false; }

    std::string written_;

private:
    int room_;
};

TEST(BinaryStoreTest, ShortWriteFailsAndWritesNothingAfterIt) {
    DataStore::Data const d = GoldenData();
    // Runs from no room at all to 385, one byte less than the whole store needs, so a loss in the
    // very last write must be reported as well.
    for (int room : {0, 3, 10, 200, 385}) {
        ShortFile file(room);
        EXPECT_FALSE(DataStore::Serialize(file, d)) << room;
        EXPECT_LE(file.written_.size(), static_cast<size_t>(room));
    }
    ShortFile roomy(1000);
    EXPECT_TRUE(DataStore::Serialize(roomy, d));
    EXPECT_EQ(roomy.written_.size(), 386u);
    // A short header alone is a failure too.
    ShortFile tiny(5);
    EXPECT_FALSE(d.configuration.Serialize(tiny));
}

}  // namespace
