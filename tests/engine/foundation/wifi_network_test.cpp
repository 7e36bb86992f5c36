// The Wi-Fi network record: a fresh record is all zero and the WEP key is copied whole.

#include "foundation/wifi_network.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace {

TEST(WiFiNetworkTest, AFreshRecordIsEmptyAndOpen) {
    QV::WiFiNetwork n;
    EXPECT_EQ(n.ssidLength, 0u);
    EXPECT_EQ(n.ssid[0], 0);
    uint8_t const zero[6] = {};
    EXPECT_EQ(std::memcmp(n.bssid, zero, 6), 0);
    EXPECT_EQ(n.authType, QV::WiFiAuthOpen);
    EXPECT_EQ(n.encryptionType, QV::EncryptionNone);
    EXPECT_EQ(n.networkType, 0);
    EXPECT_EQ(n.GetWepKey().key[0], 0);
    static_assert(std::is_trivially_copyable_v<QV::WiFiNetwork>, "records are copied bytewise");
}

TEST(WiFiNetworkTest, SetWepInfoCopiesAllKeyBytes) {
    QV::WepKey key;
    key.index = 2;
    key.keySize = QV::KeySize1;
    std::memset(key.key, 'x', sizeof(key.key));
    std::memcpy(key.key, "abc", 4);  // the bytes after the terminator are copied too
    QV::WiFiNetwork n;
    EXPECT_EQ(n.SetWepInfo(key), 0);
    EXPECT_EQ(n.GetWepKey().index, 2);
    EXPECT_EQ(n.GetWepKey().keySize, QV::KeySize1);
    EXPECT_EQ(std::memcmp(n.GetWepKey().key, key.key, sizeof(key.key)), 0);
    QV::WiFiNetwork copy = n;
    EXPECT_STREQ(copy.GetWepKey().key, "abc");
}

}  // namespace
