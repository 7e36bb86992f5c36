// Feeds arbitrary bytes to the QoS client as the controller's work-order and settings replies:
// the first byte picks the status (200..209, 302, 403, 404, 500), the rest is the body. No
// crash; a work order is taken only from a 2xx reply, with every field free of double quotes; a
// settings reply that fails writes nothing; the masked trace form of any body is made safely.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "applayer/qos_replies.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0) return 0;
    static constexpr int kStatuses[] = {200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 302, 403, 404, 500};
    int const status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
    std::string const body(reinterpret_cast<char const*>(data + 1), size - 1);

    TamselAppLayer::QosWorkOrder order;
    int const r = TamselAppLayer::QosReplies::WorkOrderResult(status, body, "qos", order);
    if (r < 0 || r > 11) std::abort();
    if (r == 0) {
        if (status < 200 || status > 299 || !order.VerifyFields()) std::abort();
        for (std::string const* field : {&order.name, &order.server, &order.password, &order.lockId,
                                         &order.lockDateTime}) {
            if (field->find('"') != std::string::npos) std::abort();
        }
    }
    (void)TamselAppLayer::QosReplies::MaskPasswords(body);
    int interval = -7, locks = -7;
    int const s = TamselAppLayer::QosReplies::SettingsResult(status, body, interval, locks);
    if (s != 0 && (interval != -7 || locks != -7)) std::abort();
    return 0;
}
