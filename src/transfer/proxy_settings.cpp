// The platform's proxy lookup, asked once, in; the proxy for a URL out.
// See proxy_settings.h.
#include "transfer/proxy_settings.h"

#include <optional>

namespace {

ProxyLookup lookupInUse = nullptr;

}  // namespace

void setProxyLookup(ProxyLookup lookup) {
    lookupInUse = lookup;
}

const ProxySettings& proxyFor(const std::string& url) {
    // Never destroyed: a worker may still transfer while the process exits.
    static std::optional<ProxySettings>* const found = new std::optional<ProxySettings>();
    if (!*found) {
        *found = lookupInUse != nullptr ? lookupInUse(url) : ProxySettings{};
    }
    return **found;
}
