/*
 * Runs a private nginx for one test and reads back what it served. The constructor makes the
 * folder and certificates once. startOnce then picks two free ports, writes nginx.conf for them,
 * launches nginx and polls until its pid file is written and both ports accept connections. If
 * nginx exits early, another attempt follows with new ports. accessLog parses the tab-separated
 * format that writeConfig declares, and stop ends the master and, if it hangs, its workers.
 */
#include "support/nginx_server.h"

// POSIX processes: the Windows cross build compiles this library for its
// unit tests, which do not use it.
#ifndef _WIN32

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/file_descriptor.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
// Bounds for the fixture's own waits; generous, since the machine is shared.
constexpr auto kStartBound = 20s;
constexpr auto kStopBound = 10s;
constexpr auto kToolBound = 60s;
// Only an nginx that exits while starting leads to a retry; one that runs but never listens throws
// at once.
constexpr int kStartAttempts = 5;

// SOCK_CLOEXEC keeps these probe sockets out of any child process started while they are open.
UniqueFd tcpSocket() { return UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// Port 0 lets bind pick a free port, which unusedPort relies on.
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool acceptsConnections(int port) {
    const UniqueFd socket = tcpSocket();
    const sockaddr_in address = loopback(port);
    return socket && ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address),
                                          sizeof address) == 0;
}

// Replaces the folder's mode with 0755, whatever the umask made, so nginx's workers can read it.
void makeWorldReadableFolder(const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

// Double quotes let nginx read paths with spaces; quotes inside a path are not escaped.
std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Runs a tool in folder and throws with its stderr unless it exits with 0. The message names the
// first two arguments, such as "openssl req", so at least two are needed.
void runTool(const std::vector<std::string>& arguments, const fs::path& folder) {
    ChildOptions options;
    options.arguments = arguments;
    options.workingDirectory = folder;
    const ChildResult result = runChild(options, kToolBound);
    if (!result.status.exitedWith(0)) {
        std::ostringstream message;
        message << "NginxServer: " << arguments[0] << " " << arguments[1] << " failed ("
                << result.status << "): " << result.stderrText;
        throw std::runtime_error(message.str());
    }
}

// PIDs of a process's children (nginx's workers), read from /proc.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::ifstream list("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                       "/children");
    pid_t child = 0;
    // The children file lists PIDs separated by spaces; a missing file gives an empty list.
    while (list >> child) {
        children.push_back(child);
    }
    return children;
}

}  // namespace

std::vector<std::string> pathsOf(const std::vector<AccessLogEntry>& entries) {
    std::vector<std::string> paths;
    for (const AccessLogEntry& entry : entries) {
        paths.push_back(entry.path);
    }
    return paths;
}

// Both numbers must parse: "bytes=100-199" gives 100, while "bytes=100-" leaves the end unread and
// gives 0.
std::uint64_t rangeStart(const std::string& range) {
    unsigned long long first = 0;
    unsigned long long last = 0;
    return std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) == 2 ? first : 0;
}

// Certificates are made once; only the ports and the launch are redone on each attempt.
NginxServer::NginxServer(NginxOptions options) : options_(std::move(options)) {
    makeWorldReadableFolder(folder_.path());
    // A root given in the options is used as it is, and its permissions are not changed.
    root_ = options_.root.empty() ? folder_.path() / "www" : options_.root;
    if (options_.root.empty()) {
        makeWorldReadableFolder(root_);
    }
    writeCertificates();
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (startOnce()) {
            return;
        }
    }
    // Reached only after every attempt ended with nginx exiting before it listened.
    throw std::runtime_error("NginxServer: nginx did not start:\n" + errorLog());
}

NginxServer::~NginxServer() { stop(); }

std::string NginxServer::httpUrl() const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + "/";
}

std::string NginxServer::httpsUrl() const {
    return "https://localhost:" + std::to_string(httpsPort_) + "/";
}

fs::path NginxServer::caFile() const { return folder_.path() / "tls" / "ca.pem"; }

// The bundle is truncated first, then each server's ca.pem is appended in the order given.
fs::path writeCaBundle(const fs::path& bundle, const std::vector<const NginxServer*>& servers) {
    std::ofstream out(bundle, std::ios::binary);
    for (const NginxServer* server : servers) {
        std::ifstream in(server->caFile(), std::ios::binary);
        out << in.rdbuf();
    }
    return bundle;
}

fs::path NginxServer::untrustedCaFile() const { return folder_.path() / "tls" / "other-ca.pem"; }

// Makes two self-signed CAs, ca and other-ca, then a server key and request signed by ca with the
// extensions from server.ext. Every tool runs inside tls, so the relative file names resolve
// there.
void NginxServer::writeCertificates() const {
    const fs::path tls = folder_.path() / "tls";
    fs::create_directories(tls);
    // EC keys: made in milliseconds, unlike RSA.
    const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes"};
    // Each request call becomes "openssl req" with a fresh EC key, followed by its own arguments.
    auto request = [&](std::vector<std::string> arguments) {
        std::vector<std::string> full = {"openssl", "req"};
        full.insert(full.end(), newKey.begin(), newKey.end());
        full.insert(full.end(), arguments.begin(), arguments.end());
        runTool(full, tls);
    };
    for (const char* ca : {"ca", "other-ca"}) {
        request({"-x509", "-days", "30", "-keyout", std::string(ca) + ".key", "-out",
                 std::string(ca) + ".pem", "-subj",
                 std::string("/CN=Quorvel Test ") + (ca == std::string("ca") ? "CA" : "Other CA"),
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
    }
    // Without -x509 this writes a signing request, which the x509 step below turns into
    // server.pem.
    request({"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"});
    std::ofstream(tls / "server.ext") << "basicConstraints=CA:FALSE\n"
                                      << "keyUsage=critical,digitalSignature\n"
                                      << "extendedKeyUsage=serverAuth\n"
                                      << "subjectAltName=" << options_.certificateNames << "\n";
    runTool({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-set_serial", "1001", "-days", "30", "-extfile", "server.ext", "-out", "server.pem"},
            tls);
}

// Writes the ports startOnce just picked, so it must run after they are set. daemon off keeps
// nginx in the foreground as the child that startOnce watches.
void NginxServer::writeConfig() const {
    const fs::path& f = folder_.path();
    std::ofstream config(f / "nginx.conf", std::ios::trunc);
    config << "daemon off;\n"
           << "master_process on;\n"
           << "worker_processes 1;\n";
    // nginx's user directive takes effect only when the master runs as root, so it is written only
    // then.
    if (::geteuid() == 0) {
        config << "user nobody nogroup;\n";
    }
    // nginx's pid, lock and log files are all placed in the server's folder.
    config << "pid " << quoted(f / "nginx.pid") << ";\n"
           << "lock_file " << quoted(f / "nginx.lock") << ";\n"
           << "error_log " << quoted(f / "error.log") << " info;\n"
           << "events { worker_connections 256; }\n"
           << "http {\n"
           << "    default_type application/octet-stream;\n"
           << "    sendfile on;\n"
           << "    keepalive_requests 100000;\n"
           // Read back by accessLog(): one field per AccessLogEntry member.
           << "    log_format quorvel '$status\t$request_method\t$request_uri\t$server_protocol\t"
              "$http_range\t$body_bytes_sent\t$http_user_agent\t$http_accept_encoding\t"
              "$connection\t$connection_requests\t$limit_conn_status';\n"
           << "    access_log " << quoted(f / "access.log") << " quorvel;\n";
    for (const std::string& line : options_.extraHttp) {
        config << "    " << line << "\n";
    }
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        config << "    " << kind << "_temp_path " << quoted(f / (std::string(kind) + "_temp"))
               << ";\n";
    }
    // Both listeners share one server block, so root, limits and extraLocations apply to HTTP and
    // HTTPS alike.
    config << "    server {\n"
           << "        listen 127.0.0.1:" << httpPort_ << ";\n"
           << "        listen 127.0.0.1:" << httpsPort_ << (options_.http2 ? " ssl http2;\n" : " ssl;\n")
           << "        server_name localhost;\n"
           << "        ssl_certificate " << quoted(f / "tls" / "server.pem") << ";\n"
           << "        ssl_certificate_key " << quoted(f / "tls" / "server.key") << ";\n"
           << "        root " << quoted(root_) << ";\n";
    if (!options_.limitRate.empty()) {
        config << "        limit_rate " << options_.limitRate << ";\n";
    }
    // max_ranges 0 makes nginx ignore Range headers and send the whole file with 200.
    if (options_.ignoreRange) {
        config << "        max_ranges 0;\n";
    }
    for (const std::string& block : options_.extraLocations) {
        config << "        " << block << "\n";
    }
    config << "    }\n"
           << "}\n";
}

bool NginxServer::startOnce() {
    // Ports are free only when probed, not reserved. If another process takes one first, nginx
    // exits and the constructor retries with new ports. The loop keeps the two ports distinct.
    httpPort_ = unusedPort();
    do {
        httpsPort_ = unusedPort();
    } while (httpsPort_ == httpPort_);
    writeConfig();
    const fs::path pidFile = folder_.path() / "nginx.pid";
    // A pid file left by an earlier attempt must not be mistaken for this process's.
    fs::remove(pidFile);

    const fs::path& f = folder_.path();
    ChildOptions options;
    // -p sets the prefix, -c the config, and -e the error log used before the config is read.
    options.arguments = {kNginx,
                         "-p",
                         f.string(),
                         "-c",
                         (f / "nginx.conf").string(),
                         "-e",
                         (f / "error.log").string()};
    options.workingDirectory = f;
    options.stdoutFile = f / "nginx.stdout";
    options.stderrFile = f / "nginx.stderr";
    // nginx's fast shutdown, which ends its workers too.
    options.parentDeathSignal = SIGTERM;
    process_ = std::make_unique<ChildProcess>(options);

    // The pid file is written only after the listening sockets were bound,
    // so a port someone else took meanwhile is not mistaken for ours.
    const std::string expectedPid = std::to_string(process_->pid());
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
        // An exit during start, such as after losing a port, returns false so the constructor
        // tries again.
        if (!process_->running()) {
            process_.reset();
            return false;
        }
        std::string written;
        // Reads one token; a pid file not yet written leaves it empty.
        std::ifstream(pidFile) >> written;
        if (written == expectedPid && acceptsConnections(httpPort_) &&
            acceptsConnections(httpsPort_)) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    // A running nginx that never listened is stopped and reported without a retry.
    stop();
    throw std::runtime_error("NginxServer: nginx did not listen in time:\n" + errorLog());
}

// Reads the whole log anew on each call; a line without exactly 11 tab-separated fields is
// skipped.
std::vector<AccessLogEntry> NginxServer::accessLog() const {
    std::vector<AccessLogEntry> entries;
    std::ifstream log(folder_.path() / "access.log");
    std::string line;
    while (std::getline(log, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        if (fields.size() != 11) {
            continue;
        }
        // nginx writes "-" for a header the request did not have.
        auto orEmpty = [](const std::string& value) { return value == "-" ? std::string() : value; };
        AccessLogEntry entry;
        // atoi and atoll give 0 for a field they cannot read, such as "-".
        entry.status = std::atoi(fields[0].c_str());
        entry.method = fields[1];
        entry.path = fields[2];
        entry.protocol = fields[3];
        entry.range = orEmpty(fields[4]);
        entry.bodyBytes = std::atoll(fields[5].c_str());
        entry.userAgent = orEmpty(fields[6]);
        entry.acceptEncoding = orEmpty(fields[7]);
        entry.connection = std::atoll(fields[8].c_str());
        entry.connectionRequests = std::atoll(fields[9].c_str());
        entry.limitConnStatus = orEmpty(fields[10]);
        entries.push_back(entry);
    }
    return entries;
}

// Polls every 10 ms. When bound passes it returns whatever is logged, which may be fewer than
// count, so callers check the size.
std::vector<AccessLogEntry> NginxServer::awaitAccessLog(std::size_t count,
                                                        std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::vector<AccessLogEntry> entries = accessLog();
    while (entries.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        entries = accessLog();
    }
    return entries;
}

std::vector<std::string> NginxServer::accessLogLines() const { return pathsOf(accessLog()); }

std::vector<std::string> NginxServer::awaitAccessLogLines(std::size_t count,
                                                          std::chrono::milliseconds bound) const {
    return pathsOf(awaitAccessLog(count, bound));
}

std::string NginxServer::errorLog() const { return readFileBytes(folder_.path() / "error.log"); }

pid_t NginxServer::pid() const { return process_ ? process_->pid() : -1; }

bool NginxServer::running() { return process_ && process_->running(); }

void NginxServer::stop() {
    if (!process_) {
        return;
    }
    if (process_->running()) {
        // Workers are listed before the signal, while the master still exists to list them.
        const std::vector<pid_t> workers = childrenOf(process_->pid());
        process_->sendSignal(SIGTERM);
        // If the master is still there after kStopBound, its workers get SIGKILL by PID and the
        // master is passed to waitOrKill with no further wait.
        if (!process_->waitFor(kStopBound)) {
            // A master that does not end leaves its workers behind: end
            // those too, by their PIDs.
            for (pid_t worker : workers) {
                ::kill(worker, SIGKILL);
            }
            process_->waitOrKill(0ms);
        }
    }
    // Resetting makes a second stop return at once.
    process_.reset();
}

// Binds to port 0 and reads back the port the kernel chose; nothing holds that port for the caller
// afterwards.
int NginxServer::unusedPort() {
    const UniqueFd socket = tcpSocket();
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (!socket ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("NginxServer: no free loopback port");
    }
    return ntohs(address.sin_port);
}

#endif  // _WIN32

// Waits for start + count entries and returns every path from start on, so more than count come
// back if more were logged: with start 2, count 3 and six entries, it returns four paths.
std::vector<std::string> requestsSince(const NginxServer& server, std::size_t start, std::size_t count) {
    const std::vector<std::string> all = server.awaitAccessLogLines(start + count);
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
}
