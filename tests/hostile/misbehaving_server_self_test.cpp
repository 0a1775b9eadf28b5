// The misbehaving server's answers that fail only the first attempts, its
// Range handling, the routes of every path and a port that takes no
// connection, checked with the curl command line: retry and resume tests
// rely on each failure being exactly the one named (a reset, not an
// orderly close; a stall, not an end; silence, not a refusal) and on the
// answers that follow being right.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile_support.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kFileSize = 20000;

const std::string& fileBytes() {
    static const std::string bytes = pseudoRandomBytes(kFileSize, 11);
    return bytes;
}

// curl's exit codes for the endings told apart here.
constexpr int kCurlOk = 0;
constexpr int kCurlTimedOut = 28;  // also a connection attempt unanswered
constexpr int kCurlRecvError = 56;  // a reset; an orderly close early is 18

struct Request {
    std::string range;  // curl -r ("100-"); empty: none
    int curlExit;
    int status;
    std::size_t bodyFrom;   // the bytes received are the file's [bodyFrom, bodyTo)
    std::size_t bodyTo;
    std::string contentRange = {};
    std::string retryAfter = {};
    bool timeLimited = false;  // curl gives up after a second
    std::string path = "data.bin";
};

struct SelfTestCase {
    const char* name;
    std::string routeJson;  // the route of /data.bin; empty: none
    bool ignoreRange;
    std::vector<Request> requests;
    std::vector<std::string> events;
    std::vector<ServerRoute> otherRoutes = {};
    Connections connections = Connections::Accepted;
};

void PrintTo(const SelfTestCase& test, std::ostream* out) { *out << test.name; }

const std::string kTotal = "/" + std::to_string(kFileSize);

const SelfTestCase kCases[] = {
    // A retry resumes where the reset cut it: that answer is cut too.
    {"ResetFirstTwice",
     R"({"behaviour": "reset_first", "times": 2})",
     false,
     {{"", kCurlRecvError, 200, 0, kFileSize / 2},
      {"100-", kCurlRecvError, 206, 100, 100 + (kFileSize - 100) / 2,
       "bytes 100-19999" + kTotal},
      {"100-", kCurlOk, 206, 100, kFileSize, "bytes 100-19999" + kTotal}},
     {"GET /data.bin", "GET /data.bin range=bytes=100-", "GET /data.bin range=bytes=100-"}},
    {"StatusFirstWithRetryAfter",
     R"({"behaviour": "status_first", "times": 1, "status": 503, "retry_after": "1"})",
     false,
     {{"", kCurlOk, 503, 0, 0, "", "1"}, {"", kCurlOk, 200, 0, kFileSize}},
     {"GET /data.bin", "GET /data.bin"}},
    {"StallFirst",
     R"({"behaviour": "stall_first", "times": 1, "fraction": 0.25})",
     false,
     {{"", kCurlTimedOut, 200, 0, kFileSize / 4, "", "", true},
      {"5000-", kCurlOk, 206, 5000, kFileSize, "bytes 5000-19999" + kTotal}},
     {"GET /data.bin", "stalled /data.bin", "GET /data.bin range=bytes=5000-"}},
    {"RangesOfAPlainFile",
     "",
     false,
     {{"19999-", kCurlOk, 206, 19999, kFileSize, "bytes 19999-19999" + kTotal},
      {"20000-", kCurlOk, 416, 0, 0, "bytes */20000"},
      {"", kCurlOk, 200, 0, kFileSize}},
     {"GET /data.bin range=bytes=19999-", "GET /data.bin range=bytes=20000-", "GET /data.bin"}},
    {"RangeIgnored",
     R"({"behaviour": "reset_first", "times": 1})",
     true,
     {{"100-", kCurlRecvError, 200, 0, kFileSize / 2}, {"100-", kCurlOk, 200, 0, kFileSize}},
     {"GET /data.bin range=bytes=100-", "GET /data.bin range=bytes=100-"}},
    {"ResetWithoutAnswer",
     R"({"behaviour": "reset"})",
     false,
     {{"", kCurlRecvError, 0, 0, 0}, {"", kCurlRecvError, 0, 0, 0}},
     {"GET /data.bin", "GET /data.bin"}},
    {"SilentAfterTheRequest",
     R"({"behaviour": "silent"})",
     false,
     {{"", kCurlTimedOut, 0, 0, 0, "", "", true}},
     {"GET /data.bin"}},
    // The route of "*" covers data.bin and other.bin, each counted apart.
    {"EveryPath",
     "",
     false,
     {{"", kCurlOk, 503, 0, 0, "", "1"},
      {"", kCurlOk, 503, 0, 0, "", "1", false, "other.bin"},
      {"", kCurlOk, 200, 0, kFileSize}},
     {"GET /data.bin", "GET /other.bin", "GET /data.bin"},
     {{"*", R"({"behaviour": "status_first", "times": 1, "status": 503, "retry_after": "1"})"}}},
    {"ServeExemptsAPathFromEveryPath",
     "",
     false,
     {{"", kCurlOk, 200, 0, kFileSize, "", "", false, "other.bin"},
      {"", kCurlRecvError, 0, 0, 0}},
     {"GET /other.bin", "GET /data.bin"},
     {{"*", R"({"behaviour": "reset"})"}, {"/other.bin", R"({"behaviour": "serve"})"}}},
    {"PortTakesNoConnection",
     "",
     false,
     {{"", kCurlTimedOut, 0, 0, 0, "", "", true}},
     {},
     {},
     Connections::NeverAccepted},
};

class MisbehavingServerSelfTest : public ::testing::TestWithParam<SelfTestCase> {};

TEST_P(MisbehavingServerSelfTest, FailsTheFirstAttemptsAsToldThenServesRanges) {
    const SelfTestCase& test = GetParam();
    TempDir folder;
    const fs::path served = folder / "www";
    fs::create_directories(served);
    writeFileBytes(served / "data.bin", fileBytes());
    writeFileBytes(served / "other.bin", fileBytes());
    std::vector<ServerRoute> routes = test.otherRoutes;
    if (!test.routeJson.empty()) {
        routes.push_back({"/data.bin", test.routeJson});
    }
    MisbehavingServer server(served, routes, test.ignoreRange, test.connections);

    for (std::size_t i = 0; i < test.requests.size(); ++i) {
        const Request& request = test.requests[i];
        SCOPED_TRACE("request " + std::to_string(i + 1));
        const fs::path received = folder / ("received" + std::to_string(i));
        ChildOptions curl;
        curl.arguments = {"curl", "-s", "-o", received.string(), "-w",
                          "%{http_code}\n%header{content-range}\n%header{retry-after}\n"};
        if (!request.range.empty()) {
            curl.arguments.insert(curl.arguments.end(), {"-r", request.range});
        }
        if (request.timeLimited) {
            curl.arguments.insert(curl.arguments.end(), {"-m", "1"});
        }
        curl.arguments.push_back(server.url() + request.path);
        const ChildResult result = runChild(curl, 30s);

        EXPECT_TRUE(result.status.exitedWith(request.curlExit)) << result.status;
        std::istringstream written(result.stdoutText);
        std::string status, contentRange, retryAfter;
        std::getline(written, status);
        std::getline(written, contentRange);
        std::getline(written, retryAfter);
        // curl writes 000 when no answer came.
        EXPECT_EQ(status, request.status == 0 ? "000" : std::to_string(request.status));
        EXPECT_EQ(contentRange, request.contentRange);
        EXPECT_EQ(retryAfter, request.retryAfter);
        if (request.bodyTo > request.bodyFrom) {
            const std::string expected =
                fileBytes().substr(request.bodyFrom, request.bodyTo - request.bodyFrom);
            const std::string got = fs::exists(received) ? readFileBytes(received) : "";
            EXPECT_TRUE(got == expected)
                << got.size() << " bytes received, expected " << expected.size();
        }
    }
    EXPECT_EQ(server.events(), test.events);
}

INSTANTIATE_TEST_SUITE_P(Cases, MisbehavingServerSelfTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SelfTestCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
