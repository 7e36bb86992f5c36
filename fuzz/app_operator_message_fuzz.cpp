// The operator-message dictionary from raw engine records: fields filled to the brim with no NUL,
// any bytes in the texts, any counts. Never reads past a record or the given count, and always
// gives a dictionary with texts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QVariantList>

#include "applayer/tal_bms_options.h"
#include "controller/operator_message.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 4) return 0;
    int const buttonCount = int(data[0] % 4) - 1;  // -1 to 2
    int const linkCount = int(data[1] % 4) - 1;
    bool const nullTitle = data[2] & 1;
    data += 3;
    size -= 3;
    // The texts are cut from the input; the records take the rest byte by byte, without a NUL.
    std::string title(reinterpret_cast<char const*>(data), size / 3);
    std::string message(reinterpret_cast<char const*>(data) + size / 3, size / 3);
    std::vector<TalBmsButtonOption> buttons(size_t(buttonCount > 0 ? buttonCount : 0));
    std::vector<TalBmsLinkOption> links(size_t(linkCount > 0 ? linkCount : 0));
    for (auto& b : buttons) {
        for (size_t i = 0; i < sizeof b.label; ++i) b.label[i] = char(data[i % size] | 1);
        std::memset(b.url, 'u', sizeof b.url);
        b.postData[0] = '\0';
        b.action = int32_t(data[0]);
    }
    for (auto& l : links) {
        std::memset(l.label, 'l', sizeof l.label);
        for (size_t i = 0; i < sizeof l.url; ++i) l.url[i] = char(data[(i * 7) % size] | 0x80);
    }
    QVariantMap dictionary;
    SkyletApp::FillOperatorMessage(dictionary, nullTitle ? nullptr : title.c_str(), message.c_str(),
                                   buttons.empty() ? nullptr : buttons.data(), buttonCount,
                                   links.empty() ? nullptr : links.data(), linkCount, 7);
    int const shownButtons = dictionary.value("lenButtonOptions").toInt();
    if (shownButtons != int(buttons.size())) std::abort();
    if (dictionary.value("lenLinkOptions").toInt() != int(links.size())) std::abort();
    for (QVariant const& b : dictionary.value("buttonOptions").toList()) {
        if (b.toMap().value("label").toString().size() > 2048) std::abort();
    }
    if (!message.empty() && message.find('\0') == std::string::npos &&
        dictionary.value("msg").toString().isEmpty()) {
        std::abort();  // a message was lost
    }
    return 0;
}
