/*
 * Starts the proxy script as a child process, waits for it to write its port number to a file in
 * its own temporary folder, and reads its events back from the child's standard output. The
 * constructor either finishes with the port read or throws, so address, port, events and count are
 * only used on a started proxy.
 */
#include "connect_proxy.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Writes proxy.key and proxy.crt into folder, and throws with openssl's error text when it exits
// non-zero.
void makeCertificate(const fs::path& folder) {
    ChildOptions options;
    options.arguments = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                         "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                         "-days", "2", "-keyout", (folder / "proxy.key").string(),
                         "-out", (folder / "proxy.crt").string()};
    const ChildResult made = runChild(options, 60s);
    if (!made.status.exitedWith(0)) {
        throw std::runtime_error("openssl failed: " + made.stderrText);
    }
}

}  // namespace

ConnectProxy::ConnectProxy(bool intercepting) {
    const fs::path portFile = folder_.path() / "port";
    ChildOptions options;
    options.arguments = {"python3", QUORVEL_CONNECT_PROXY, portFile.string()};
    if (intercepting) {
        makeCertificate(folder_.path());
        options.arguments.insert(options.arguments.end(),
                                 {"--intercept", (folder_.path() / "proxy.crt").string(),
                                  (folder_.path() / "proxy.key").string()});
    }
    process_ = std::make_unique<ChildProcess>(options);
    // Polls every 10 ms, at most 1000 times (about ten seconds), and stops early once the child
    // has exited.
    for (int i = 0; i < 1000 && !fs::exists(portFile); ++i) {
        if (!process_->running()) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (!fs::exists(portFile)) {
        throw std::runtime_error("the proxy did not start: " + process_->stderrText());
    }
    port_ = std::stoi(readFileBytes(portFile));
}

std::string ConnectProxy::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ConnectProxy::events() const {
    std::vector<std::string> lines;
    // Reads the child's whole output again on each call, so every call returns all the events so
    // far.
    std::istringstream text(process_->stdoutText());
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::size_t ConnectProxy::count(const std::string& prefix) const {
    std::size_t found = 0;
    for (const std::string& line : events()) {
        // rfind with position 0 matches only at the start: the prefix "tunnel" counts "tunnel
        // HOST:PORT".
        found += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return found;
}
