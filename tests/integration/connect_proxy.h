#pragma once
// The loopback CONNECT proxy of connect_proxy.py, for one test: started on
// a free port, stopped by its own PID when the object goes away, and what
// it saw (one event a line: "tunnel HOST:PORT", "first tls", ...).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

class ConnectProxy {
public:
    // intercepting: the proxy ends the tunnel's TLS with a self-signed
    // certificate for localhost of its own, made here.
    explicit ConnectProxy(bool intercepting = false);

    int port() const { return port_; }
    // "127.0.0.1:PORT"
    std::string address() const;
    std::vector<std::string> events() const;
    // The events starting with prefix.
    std::size_t count(const std::string& prefix) const;

private:
    TempDir folder_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};
