/*
 * Hands IP configuration calls to the installed provider, held in one atomic pointer.
 */
#include "foundation/ip_config.h"

#include <atomic>

namespace QV {

namespace {
std::atomic<IPConfig::Provider*> g_provider{nullptr};
}

QVRESULT IPConfig::GetConfigParameters(IPConfigParams& params) {
    // One load into a local, so the null test and the call use the same provider even if
    // SetProvider runs in between.
    Provider* p = g_provider.load(std::memory_order_acquire);
    return p != nullptr ? p->GetConfigParameters(params) : QV_E_FAIL;
}

QVRESULT IPConfig::SetIP(IPConfigParams& params, int value) {
    Provider* p = g_provider.load(std::memory_order_acquire);
    return p != nullptr ? p->SetIP(params, value) : QV_OK;
}

QVRESULT IPConfig::DnsResolve(QvString host, int timeout, QvString& out) {
    Provider* p = g_provider.load(std::memory_order_acquire);
    return p != nullptr ? p->DnsResolve(host, timeout, out) : QV_E_FAIL;
}

// Pairs with the acquire loads: a thread that sees the pointer also sees the provider's earlier
// set-up.
void IPConfig::SetProvider(Provider* provider) { g_provider.store(provider, std::memory_order_release); }

IPConfig::Provider* IPConfig::GetProvider() { return g_provider.load(std::memory_order_acquire); }

}  // namespace QV
