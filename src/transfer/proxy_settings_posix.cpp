// No Internet Settings outside Windows: libcurl's environment rule holds.
// See proxy_settings.h.
#include "transfer/proxy_settings.h"

ProxySettings internetSettingsProxy() { return {}; }
