#pragma once
// A real nginx (/usr/sbin/nginx) for one test: listens on 127.0.0.1 with
// free ports, plain HTTP/1.1 and HTTPS (HTTP/2 or HTTP/1.1, as the client's
// ALPN offer chooses), and keeps its configuration, logs, pid file,
// temporary folders and certificates in a folder of its own. The
// HTTPS certificate names DNS:localhost and is signed by a test CA made for
// this server; a second, unrelated CA stands for "a CA nobody trusts".
// Stopped by its own PID when the object goes away.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

struct NginxOptions {
    // The folder served at "/"; empty: the server's own empty folder (see
    // root()). nginx's workers run as nobody, so it must be world-readable.
    std::filesystem::path root;
    // nginx's limit_rate for every response ("64k"); empty: unlimited.
    std::string limitRate;
    // Range requests are answered 200 with the whole file (max_ranges 0),
    // as by a server or cache that does not support them.
    bool ignoreRange = false;
    // Raw blocks added to the server section of both listeners, for example
    // "location = /moved.dat { return 301 /target.dat; }".
    std::vector<std::string> extraLocations;
    // subjectAltName of the server certificate.
    std::string certificateNames = "DNS:localhost";
    // The HTTPS port offers HTTP/2; false: HTTP/1.1 only, as many servers.
    bool http2 = true;
    // Raw lines added to the http section, for example a limit_conn_zone.
    std::vector<std::string> extraHttp;
};

// One line of the access log.
struct AccessLogEntry {
    int status = 0;
    std::string method;
    std::string path;      // as requested (still percent-encoded)
    std::string protocol;  // "HTTP/1.1", "HTTP/2.0"
    std::string range;     // the request's Range header ("bytes=100-"); empty: none
    // Body bytes sent; for a response cut off, the bytes that went out
    // before the connection ended.
    long long bodyBytes = 0;
    std::string userAgent;       // the request's User-Agent; empty: none
    std::string acceptEncoding;  // the request's Accept-Encoding; empty: none
    long long connection = 0;          // nginx's serial number of the connection
    long long connectionRequests = 0;  // requests on that connection so far, this one included
    // What a limit_conn made of the request ("PASSED", "REJECTED_DRY_RUN");
    // empty: no limit_conn applies.
    std::string limitConnStatus;
};

// The requested paths of the entries, in order.
std::vector<std::string> pathsOf(const std::vector<AccessLogEntry>& entries);

// The first byte a "bytes=S-E" request asks for; 0 for anything else.
std::uint64_t rangeStart(const std::string& range);

class NginxServer {
public:
    // Starts nginx and returns once both ports accept connections; throws
    // std::runtime_error (with nginx's error log) when it does not come up.
    explicit NginxServer(NginxOptions options = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // "http://127.0.0.1:PORT/"
    std::string httpUrl() const;
    // "https://localhost:PORT/"
    std::string httpsUrl() const;
    int httpPort() const { return httpPort_; }
    int httpsPort() const { return httpsPort_; }

    // The CA that signed the server certificate (PEM).
    std::filesystem::path caFile() const;
    // A CA that signed nothing this server presents (PEM).
    std::filesystem::path untrustedCaFile() const;

    const std::filesystem::path& root() const { return root_; }
    // The server's own folder (config, logs, certificates).
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Requests answered so far, oldest first (nginx logs a request once
    // its response has ended).
    std::vector<AccessLogEntry> accessLog() const;
    // The entries once at least count requests are logged, or when bound
    // has passed (see awaitAccessLogLines).
    std::vector<AccessLogEntry> awaitAccessLog(
        std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(5)) const;
    // Their paths only.
    std::vector<std::string> accessLogLines() const;
    // The paths once at least count requests are logged, or when bound has
    // passed: nginx writes a line just after the last byte went out, so a
    // client may be done a moment before its request is logged.
    std::vector<std::string> awaitAccessLogLines(
        std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(5)) const;
    std::string errorLog() const;

    pid_t pid() const;
    bool running();
    // Fast shutdown (SIGTERM to the master), SIGKILL after a bound; also
    // done by the destructor. Safe to call twice.
    void stop();

    // A loopback port nothing listens on right now (for "server down").
    static int unusedPort();

private:
    void writeCertificates() const;
    void writeConfig() const;
    bool startOnce();

    NginxOptions options_;
    TempDir folder_;
    std::filesystem::path root_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// One PEM file at bundle holding the CA of every server, so that one run
// trusts several mirrors; returns bundle.
std::filesystem::path writeCaBundle(const std::filesystem::path& bundle,
                                    const std::vector<const NginxServer*>& servers);

// The paths of count requests after the first start, waited for.
std::vector<std::string> requestsSince(const NginxServer& server, std::size_t start, std::size_t count);
