/*
 * Unit tests run ZlibEngine::inflateFile on files in a fresh temp folder and check its return
 * code, the status text and progress percentages from its hooks, and that source and target are
 * null afterwards. RecordingEngine overrides both hooks to record their calls, and its progress
 * hook can also raise abortRequested or close the target's descriptor. The fixture's single engine
 * is reused across several calls in one test, so tests clear its recorded lists between runs. Two
 * plain tests also call percentDone and read the default fields directly.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "support/temp_dir.h"
#include "support/zlib_stream.h"
#include "transfer/zlib_engine.h"

namespace {

// Records every hook call in order.
class RecordingEngine : public ZlibEngine {
public:
    std::vector<int> progress;
    std::vector<std::string> statuses;
    // A negative value disables the abort; otherwise the flag is raised once at least this many
    // progress reports have arrived.
    int abortAfterSteps = -1;
    // Closes the target's descriptor behind stdio's back at the last
    // progress report (after the final flush), so only the close fails.
    bool spoilTargetClose = false;

    void reportProgress(int percent) override {
        progress.push_back(percent);
        // The count is taken after the push, so 2 raises the flag on the second report, and 0 or 1
        // raise it on the first.
        if (abortAfterSteps >= 0 && static_cast<int>(progress.size()) >= abortAfterSteps) {
            abortRequested = 1;
        }
        // Only a report made after inflate has returned Z_STREAM_END closes the descriptor; the
        // null check keeps fileno away from a run whose target is not open.
        if (spoilTargetClose && lastResult == Z_STREAM_END && target != nullptr) {
            ::close(::fileno(target));
        }
    }
    void reportStatus(const char* text) override { statuses.emplace_back(text); }
};

class ZlibEngineTest : public ::testing::Test {
protected:
    // Every call overwrites the same "packed" file, so a loop over cases replaces the previous
    // input.
    std::string source(const std::string& bytes) {
        writeFileBytes(dir / "packed", bytes);
        return (dir / "packed").string();
    }
    // The target name never changes, so each run writes over the previous output.
    std::string target() const { return (dir / "out").string(); }

    TempDir dir;
    RecordingEngine engine;
};

// Writes through stdio, as the download worker does, so an 8-bit name means
// what it means to fopen (the ANSI code page on Windows).
void writeThroughStdio(const std::string& name, const std::string& bytes) {
    FILE* file = std::fopen(name.c_str(), "wb");
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fclose(file), 0);
}

TEST_F(ZlibEngineTest, InflatesValidStreamsInManySteps) {
    // Poorly compressible, so the packed file spans many 4096-byte reads.
    const std::string contents = pseudoRandomBytes(150 * 1024, 5) + std::string(50000, 'z');
    const std::string packed = zlibCompress(contents);
    // At 4096 bytes per read, more than 100 KiB means at least 25 reads, which backs the later
    // check for more than 25 progress reports.
    ASSERT_GT(packed.size(), 100u * 1024);

    // Bytes 0x80-0xFF are letters in code page 1252 (euro sign, e acute, y
    // diaeresis); std::filesystem would map them to other code points than
    // fopen does, and the length would read as unknown.
    for (const std::string& name : std::vector<std::string>{"packed", "packed \x80\xE9\xFF"}) {
        // The name is joined as a plain string so its bytes reach fopen unchanged.
        const std::string sourceName = dir.path().string() + "/" + name;
        writeThroughStdio(sourceName, packed);
        // The same engine serves both names, so the recordings from the first pass are dropped.
        engine.progress.clear();
        engine.statuses.clear();

        EXPECT_EQ(engine.inflateFile(sourceName.c_str(), target().c_str()), 0) << name;
        EXPECT_EQ(readFileBytes(target()), contents) << name;
        EXPECT_EQ(engine.statuses, std::vector<std::string>{"Success"}) << name;
        ASSERT_GT(engine.progress.size(), 25u) << name;
        EXPECT_TRUE(std::is_sorted(engine.progress.begin(), engine.progress.end())) << name;
        // The share moves through the file rather than starting at the end.
        EXPECT_LT(engine.progress.front(), 10) << name;
        EXPECT_GT(std::count_if(engine.progress.begin(), engine.progress.end(),
                                [](int percent) { return percent > 0 && percent < 100; }),
                  20)
            << name;
        EXPECT_EQ(engine.progress.back(), 100) << name;
        EXPECT_EQ(engine.source, nullptr);
        EXPECT_EQ(engine.target, nullptr);
    }

    // The same engine serves the next file from a fresh state.
    RecordingEngine& again = engine;
    again.statuses.clear();
    EXPECT_EQ(again.inflateFile(source(zlibCompress("small")).c_str(), target().c_str()), 0);
    EXPECT_EQ(readFileBytes(target()), "small");
}

TEST_F(ZlibEngineTest, ReportsZlibResultsForBadStreams) {
    const std::string packed = zlibCompress(pseudoRandomBytes(20000, 9));
    std::string corrupt = packed;
    // Zeroing the first byte breaks the two-byte zlib header.
    corrupt[0] = 0x00;  // not a zlib header
    std::string corruptBody = packed;
    // XOR with 0x5A corrupts bytes 100 to 199, which lie inside the deflate body of a 20000-byte
    // random payload.
    for (std::size_t i = 100; i < 200; ++i) {
        corruptBody[i] = static_cast<char>(corruptBody[i] ^ 0x5A);
    }
    // Dropping the two header bytes leaves raw deflate data that inflate in zlib mode rejects.
    std::string raw(packed.begin() + 2, packed.end());

    struct Case {
        const char* label;
        std::string bytes;
        int result;
        const char* status;
    };
    // Input that ends before the stream end gives Z_BUF_ERROR, malformed data gives Z_DATA_ERROR,
    // and bytes after the stream end are ignored with a result of Z_OK.
    const std::vector<Case> cases = {
        {"empty source", "", Z_BUF_ERROR, "Zlib Error"},
        {"bad header", corrupt, Z_DATA_ERROR, "Zlib Error"},
        {"corrupt body", corruptBody, Z_DATA_ERROR, "Zlib Error"},
        {"truncated", packed.substr(0, packed.size() / 2), Z_BUF_ERROR, "Zlib Error"},
        {"truncated trailer", packed.substr(0, packed.size() - 2), Z_BUF_ERROR, "Zlib Error"},
        {"raw deflate is not zlib", raw, Z_DATA_ERROR, "Zlib Error"},
        {"data after the stream end", packed + "trailing garbage", Z_OK, "Success"},
    };
    for (const Case& c : cases) {
        engine.statuses.clear();
        EXPECT_EQ(engine.inflateFile(source(c.bytes).c_str(), target().c_str()), c.result)
            << c.label;
        EXPECT_EQ(engine.statuses, std::vector<std::string>{c.status}) << c.label;
        // A failed inflate still leaves the target file in place.
        EXPECT_TRUE(std::filesystem::exists(target())) << c.label;
    }
    // The empty source still leaves an empty target.
    engine.inflateFile(source("").c_str(), target().c_str());
    EXPECT_EQ(std::filesystem::file_size(target()), 0u);
}

TEST_F(ZlibEngineTest, ShortWriteFailsWithMinusOne) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a device that is always full";
#endif
    const std::string packed = zlibCompress(pseudoRandomBytes(64 * 1024, 1));
    // Every write to /dev/full fails, so this run must end in -1.
    EXPECT_EQ(engine.inflateFile(source(packed).c_str(), "/dev/full"), -1);
    EXPECT_EQ(engine.statuses, std::vector<std::string>{"Zlib Error"});
}

TEST_F(ZlibEngineTest, ReadErrorIsNotTheEndOfTheStream) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a source that opens but cannot be read";
#endif
    // A folder opens for reading here, and every read fails (EISDIR).
    std::filesystem::create_directory(dir / "folder");
    // Opening a folder succeeds, but each read fails; that failure must give -1 rather than the
    // end-of-input Z_BUF_ERROR.
    EXPECT_EQ(engine.inflateFile((dir / "folder").string().c_str(), target().c_str()), -1);
    EXPECT_EQ(engine.statuses, std::vector<std::string>{"Zlib Error"});
    EXPECT_EQ(engine.source, nullptr);
    EXPECT_EQ(engine.target, nullptr);
}

TEST_F(ZlibEngineTest, FailedCloseIsNeverReportedAsSuccess) {
    engine.spoilTargetClose = true;
    // "hello" inflates in one step, so only the final close fails, and that alone must turn the
    // result into -1.
    EXPECT_EQ(engine.inflateFile(source(zlibCompress("hello")).c_str(), target().c_str()), -1);
    EXPECT_EQ(engine.statuses, std::vector<std::string>{"Zlib Error"});
    EXPECT_EQ(engine.target, nullptr);
}

TEST_F(ZlibEngineTest, FilesThatDoNotOpenAreNeverUsed) {
    // The source is opened first, so a missing source must not create the target.
    EXPECT_NE(engine.inflateFile((dir / "missing").string().c_str(), target().c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(target())) << "target created for a missing source";

    const std::string packed = source(zlibCompress("x"));
    EXPECT_NE(engine.inflateFile(packed.c_str(), (dir / "no/such/folder/out").string().c_str()), 0);
    // Each failed open reports one status and no progress.
    EXPECT_EQ(engine.statuses, (std::vector<std::string>{"Zlib Error", "Zlib Error"}));
    EXPECT_TRUE(engine.progress.empty());
    EXPECT_EQ(engine.source, nullptr);
    EXPECT_EQ(engine.target, nullptr);
}

TEST_F(ZlibEngineTest, AbortFromAHookStopsWithMinusSeven) {
    engine.abortAfterSteps = 2;
    const std::string packed = zlibCompress(pseudoRandomBytes(100 * 1024, 2));
    EXPECT_EQ(engine.inflateFile(source(packed).c_str(), target().c_str()), -7);
    EXPECT_EQ(engine.statuses, std::vector<std::string>{"User Abort"});
}

TEST(ZlibEnginePercent, DividesTheWayThatCannotOverflow) {
    struct Case {
        std::int32_t length;
        uLong consumed;
        int percent;
    };
    // Zero length with nothing consumed gives 100, and 1999999999 of 2000000000 must give 99, even
    // though that count times 100 does not fit in 32 bits.
    for (const Case& c : std::vector<Case>{{20000000, 10000000, 50},
                                           {1000, 999, 99},
                                           {1000, 1000, 100},
                                           {0, 0, 100},
                                           {10000000, 9999999, 99},
                                           {2000000000, 1999999999, 99}}) {
        ZlibEngine engine;
        // Setting the fields directly tests the arithmetic without running inflate.
        engine.sourceLength = c.length;
        engine.total_in = c.consumed;
        EXPECT_EQ(engine.percentDone(), c.percent) << c.length << " " << c.consumed;
    }
}

TEST(ZlibEngineBase, HooksDoNothingAndFieldsStartEmpty) {
    ZlibEngine engine;
    // Null zalloc, zfree and opaque make zlib use its own allocator.
    EXPECT_EQ(engine.zalloc, nullptr);
    EXPECT_EQ(engine.zfree, nullptr);
    EXPECT_EQ(engine.opaque, nullptr);
    EXPECT_EQ(engine.source, nullptr);
    EXPECT_EQ(engine.target, nullptr);
    TempDir dir;
    writeFileBytes(dir / "packed", zlibCompress("hello"));
    // The base hooks do nothing, yet the inflate still succeeds.
    EXPECT_EQ(engine.inflateFile((dir / "packed").string().c_str(), (dir / "out").string().c_str()),
              0);
    EXPECT_EQ(readFileBytes(dir / "out"), "hello");
}

}  // namespace

namespace {

// Refusing every allocation makes stream setup fail with Z_MEM_ERROR before any input is read.
voidpf refuseMemory(voidpf, uInt, uInt) { return Z_NULL; }

// No memory for the stream state: told as a zlib error, nothing inflated,
// the target left empty.
TEST_F(ZlibEngineTest, NoStreamStateIsAFailureNotAStart) {
    engine.zalloc = refuseMemory;
    const int result = engine.inflateFile(source(zlibCompress("some bytes")).c_str(), target().c_str());
    EXPECT_EQ(result, Z_MEM_ERROR);
    EXPECT_EQ(engine.statuses, std::vector<std::string>{"Zlib Error"});
    // The target is created but stays empty because nothing was inflated.
    EXPECT_EQ(readFileBytes(dir / "out"), "");
}

}  // namespace
