// Feeds arbitrary bytes to the operator-message client as the server's reply: read as a pricing
// or login-error reply (flat JSON into button and link records) and as a post-authentication
// reply (XML), and walked token by token as the JSON reader sees it. No crash, no read or write
// outside the records, and every text copied into a fixed record field ends within it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "applayer/bms_client.h"
#include "applayer/json_tokens.h"

namespace {

void CheckField(char const* field, size_t size) {
    if (::memchr(field, '\0', size) == nullptr) {
        std::abort();  // an unterminated record text would be read past its end
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    QV::QvString body;
    body.SetString(reinterpret_cast<char const*>(data), static_cast<uint32_t>(size));

    TamselAppLayer::BmsClient::BmsV3Response v3;
    TamselAppLayer::BmsClient::ParsePricingLoginErrorBmsResponse(body, &v3);
    for (int i = 0; i < v3.buttonCount; ++i) {
        TalBmsButtonOption const& b = v3.buttonOptions[static_cast<size_t>(i)];
        CheckField(b.label, sizeof b.label);
        CheckField(b.url, sizeof b.url);
        CheckField(b.postData, sizeof b.postData);
    }
    for (int i = 0; i < v3.linkCount; ++i) {
        TalBmsLinkOption const& l = v3.linkOptions[static_cast<size_t>(i)];
        CheckField(l.label, sizeof l.label);
        CheckField(l.url, sizeof l.url);
    }

    TamselAppLayer::BmsClient::BmsPostAuthResponse postAuth;
    TamselAppLayer::BmsClient::ParsePostAuthBmsResponse(body, &postAuth);

    TamselAppLayer::JsonTokens tokens;
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    tokens.Parse(text);
    for (int i = 0; i < tokens.Count(); ++i) {
        TamselAppLayer::JsonTokens::Token const& t = tokens[i];
        if (t.start < 0 || t.end < t.start || static_cast<size_t>(t.end) > size) {
            std::abort();  // a token must lie within the text it was read from
        }
        (void)tokens.Raw(i);
        (void)tokens.Text(i);
    }
    return 0;
}
