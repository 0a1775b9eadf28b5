// The transfer engine's checks that need no server: the header reader
// behind the engine (status, Content-Range, Retry-After), a libcurl option
// refused (the transfer ends as failed before it starts, and the pass logs
// it), and the whole-file sink's cap.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pass/site_url.h"
#include "pass/update_worker.h"
#include "support/log_reading.h"
#include "support/temp_dir.h"
#include "transfer/easy_options.h"
#include "transfer/file_sink.h"
#include "transfer/response_headers.h"
#include "transfer/retry_policy.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_session.h"

namespace {

constexpr std::int64_t kNow = 1767225600;  // 2026-01-01 00:00:00 UTC

struct HeaderCase {
    const char* name;
    std::vector<std::string> lines;
    std::uint64_t resumeFrom;
    long status;
    std::optional<std::uint64_t> rangeStart;
    std::optional<long> retryAfter;
    std::optional<std::uint64_t> bodyOffset;
};

void PrintTo(const HeaderCase& header, std::ostream* out) { *out << header.name; }

const HeaderCase kHeaderCases[] = {
    {"Whole", {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "\r\n"}, 0, 200, {}, {}, 0},
    {"WholeToARangeRequest", {"HTTP/2 200 \r\n"}, 100, 200, {}, {}, 0},
    {"RangeAsked", {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 100-999/1000\r\n"}, 100, 206, 100, {}, 100},
    {"RangeOfUnknownTotal", {"HTTP/2 206\r\n", "content-range:\tbytes 7-7/*  \r\n"}, 7, 206, 7, {}, 7},
    {"RangeElsewhere", {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-999/1000\r\n"}, 100, 206, 0, {}, {}},
    {"RangeNotAsked", {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-9/10\r\n"}, 0, 206, 0, {}, {}},
    {"RangeLastBeforeFirst", {"HTTP/1.1 206 x\r\n", "Content-Range: bytes 100-99/1000\r\n"}, 100, 206, {}, {}, {}},
    {"RangeBeyondTotal", {"HTTP/1.1 206 x\r\n", "Content-Range: bytes 100-1000/1000\r\n"}, 100, 206, {}, {}, {}},
    {"RangeLeadingZero", {"HTTP/1.1 206 x\r\n", "Content-Range: bytes 0100-999/1000\r\n"}, 100, 206, {}, {}, {}},
    {"RangeWithoutUnit", {"HTTP/1.1 206 x\r\n", "Content-Range: 100-999/1000\r\n"}, 100, 206, {}, {}, {}},
    {"RangeOfAnEarlierAnswer",
     {"HTTP/1.1 206 x\r\n", "Content-Range: bytes 100-999/1000\r\n", "HTTP/1.1 206 y\r\n"}, 100, 206, {}, {}, {}},
    {"RangeRefused", {"HTTP/1.1 416 Range Not Satisfiable\r\n", "Content-Range: bytes */1000\r\n"}, 100, 416, {}, {}, {}},
    {"RetryAfterSeconds", {"HTTP/1.1 503 Service Unavailable\r\n", "Retry-After: 120\r\n"}, 0, 503, {}, 120, {}},
    {"RetryAfterDate", {"HTTP/1.1 429 Too Many\r\n", "retry-after: Thu, 01 Jan 2026 00:01:00 GMT\r\n"}, 0, 429, {}, 60, {}},
    {"RetryAfterPastDate", {"HTTP/1.1 503 x\r\n", "Retry-After: Wed, 31 Dec 2025 00:00:00 GMT\r\n"}, 0, 503, {}, 0, {}},
    {"RetryAfterHuge", {"HTTP/1.1 503 x\r\n", "Retry-After: 99999999999999999999999\r\n"}, 0, 503, {}, 86400, {}},
    {"RetryAfterJunk", {"HTTP/1.1 503 x\r\n", "Retry-After: -5\r\n"}, 0, 503, {}, {}, {}},
    {"NoStatusLine", {"Content-Range: bytes 100-999/1000\r\n"}, 100, 0, 100, {}, {}},
    {"StatusNotThreeDigits", {"HTTP/1.1 2000 OK\r\n"}, 0, 0, {}, {}, {}},
    {"Redirect", {"HTTP/1.1 302 Found\r\n", "Location: https://elsewhere/\r\n"}, 0, 302, {}, {}, {}},
};

class ResponseHeaderCase : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ResponseHeaderCase, ReadsWhatDecidesTheBody) {
    const HeaderCase& header = GetParam();
    ResponseHeaders read;
    for (const std::string& line : header.lines) {
        read.addLine(line, kNow);
    }
    EXPECT_EQ(read.status, header.status);
    EXPECT_EQ(read.rangeStart, header.rangeStart);
    EXPECT_EQ(read.retryAfter.has_value(), header.retryAfter.has_value());
    if (read.retryAfter && header.retryAfter) {
        EXPECT_EQ(read.retryAfter->count(), *header.retryAfter);
    }
    EXPECT_EQ(responseBodyOffset(read.status, header.resumeFrom, read.rangeStart), header.bodyOffset);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResponseHeaderCase, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// A closed range [from, end) must be answered for exactly those bytes.
TEST(ClosedRange, IsAnsweredOnlyByExactlyItsBytes) {
    const struct {
        const char* contentRange;
        std::uint64_t from;
        std::optional<std::uint64_t> bodyOffset;
    } cases[] = {
        {"bytes 100-199/1000", 100, 100},
        {"bytes 0-199/1000", 0, 0},       // a range from the start is a range too
        {"bytes 100-299/1000", 100, {}},  // more than asked
        {"bytes 100-150/1000", 100, {}},  // less than asked
        {"bytes 50-199/1000", 100, {}},   // other bytes
        {"bytes 100-199/*", 100, 100},
    };
    for (const auto& c : cases) {
        ResponseHeaders read;
        read.addLine("HTTP/1.1 206 Partial Content\r\n", kNow);
        read.addLine(std::string("Content-Range: ") + c.contentRange + "\r\n", kNow);
        EXPECT_EQ(responseBodyOffset(read.status, c.from, 200, read), c.bodyOffset) << c.contentRange;
    }
    ResponseHeaders whole;
    whole.addLine("HTTP/1.1 200 OK\r\n", kNow);
    EXPECT_EQ(responseBodyOffset(whole.status, 100, 200, whole), 0u);  // the range sink refuses it
}

// Refuses one option for the lifetime of the object.
class RefusedOption {
public:
    explicit RefusedOption(CURLoption option) { refuseEasyOptionForTests(option); }
    ~RefusedOption() { refuseEasyOptionForTests(std::nullopt); }
};

TEST(RefusedTransferOption, EndsTheTransferAsFailedBeforeItStarts) {
    ASSERT_TRUE(initTransfers());
    TempDir folder;
    FileSink sink((folder / "body").string(), 1024);
    ASSERT_TRUE(sink.open());
    const RefusedOption refused(CURLOPT_PROTOCOLS_STR);
    TransferEngine engine(TransferLimits{});
    ASSERT_TRUE(engine.usable());
    // Nothing listens there; the transfer must not even try.
    engine.add(TransferRequest{7, "https://127.0.0.1:9/update.dat", 0, &sink});
    std::vector<TransferResult> results;
    while (results.empty()) {
        results = engine.run(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(results.size(), 1u);
    const TransferResult& result = results.front();
    EXPECT_EQ(result.id, 7u);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.code, CURLE_UNKNOWN_OPTION);
    EXPECT_EQ(result.errorText, "option PROTOCOLS_STR refused (An unknown option was passed in to libcurl)");
    EXPECT_FALSE(decideRetry(result, 1).retry);
    EXPECT_EQ(result.bodyBytes, 0u);
    EXPECT_TRUE(engine.idle());
}

TEST(RefusedTransferOption, IsLoggedByThePass) {
    ASSERT_TRUE(initTransfers());
    TempDir game;
    const ScopedWorkingDirectory inGame(game.path());
    {
        // The refusal comes before any name is looked up: the built-in
        // site is never asked.
        const RefusedOption refused(CURLOPT_PROTOCOLS_STR);
        updateWorker();
    }
    const std::vector<std::string> messages = datedLogMessages(game.path());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Transfer failed: " + configuredSiteUrl() +
                                    "update.dat - option PROTOCOLS_STR refused (An unknown option was passed in to "
                                    "libcurl) (HTTP 0)");
}

TEST(FileSinkCap, TakesUpToItsCapAndRefusesTheByteBeyond) {
    TempDir folder;
    FileSink sink((folder / "body").string(), 10);
    ASSERT_TRUE(sink.open());
    ASSERT_TRUE(sink.begin(0));
    const unsigned char bytes[11] = "0123456789";
    EXPECT_TRUE(sink.write(bytes, 6));
    EXPECT_TRUE(sink.write(bytes, 4));
    EXPECT_FALSE(sink.overCap());
    EXPECT_FALSE(sink.write(bytes, 1));
    EXPECT_TRUE(sink.overCap());
    EXPECT_EQ(sink.bytesWritten(), 10u);
    // A retry starts again from nothing.
    ASSERT_TRUE(sink.open());
    EXPECT_FALSE(sink.overCap());
    EXPECT_TRUE(sink.write(bytes, 10));
    EXPECT_TRUE(sink.close());
    EXPECT_EQ(readFileBytes(folder / "body"), "0123456789");
}

}  // namespace
