// What a server can make a run cost, against the misbehaving loopback
// server: never more than the release lists.
//
//   - a 20,000-byte file answered by 4 MB of zlib that would inflate to
//     hundreds of megabytes: cut off at the listed size, the disk held to it;
//   - a chunk index that makes a file listed as 100,000 bytes 4 GiB longer
//     (the low 32 bits agree): refused before any range is asked for;
//   - a file of 4 GiB and more, its sizes listed in full: installed;
//   - a manifest cut off on every try: nothing fetched, nothing removed;
//   - a manifest past the entry limit: refused whole, memory bounded;
//   - a manifest of many bad lines: the log capped, the rest counted.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "base/checksum.h"
#include "format/chunk_index.h"
#include "format/content_chunker.h"
#include "format/manifest.h"
#include "hostile_support.h"
#include "report/dated_log.h"
#include "support/chunk_store.h"
#include "support/installation.h"
#include "support/log_reading.h"
#include "support/temp_dir.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
constexpr std::size_t kMiB = 1024 * 1024;

// The requests the server saw, but for update.dat and update.idx.
std::vector<std::string> fileRequests(const MisbehavingServer& server) {
    std::vector<std::string> requests;
    for (const std::string& event : server.events()) {
        if (event.rfind("GET ", 0) == 0 && event.rfind("GET /update.", 0) != 0) {
            requests.push_back(event);
        }
    }
    return requests;
}

// One raw deflate segment of bytes: ended by a full flush (the same bytes
// wherever it stands in a stream, since a full flush forgets everything
// before it), or by the final block (Z_FINISH).
std::string rawSegment(const std::string& bytes, int flush) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// A zlib stream of `mebibytes` MiB of zeros and then tail, made in
// milliseconds from one segment repeated, with its Adler-32 (zeros leave A
// at 1 and add 1 to B per byte).
std::string zerosThenTail(std::uint64_t mebibytes, const std::string& tail) {
    const std::string segment = rawSegment(std::string(kMiB, '\0'), Z_FULL_FLUSH);
    std::string stream = "\x78\xda";
    stream.reserve(2 + segment.size() * mebibytes + tail.size() + 64);
    for (std::uint64_t i = 0; i < mebibytes; ++i) {
        stream += segment;
    }
    stream += rawSegment(tail, Z_FINISH);
    const std::uint64_t zeros = mebibytes * kMiB;
    uLong adler = static_cast<uLong>(((zeros % 65521) << 16) | 1);
    adler = adler32(adler, reinterpret_cast<const Bytef*>(tail.data()), static_cast<uInt>(tail.size()));
    for (int shift = 24; shift >= 0; shift -= 8) {
        stream.push_back(static_cast<char>((adler >> shift) & 0xFF));
    }
    return stream;
}

// The CRC-32 of the same bytes, through the updater's own CRC.
std::uint32_t zerosThenTailCrc(std::uint64_t mebibytes, const std::string& tail) {
    const std::string zeros(kMiB, '\0');
    std::uint32_t crc = 0;
    for (std::uint64_t i = 0; i < mebibytes; ++i) {
        crc = crc32Update(crc, reinterpret_cast<const unsigned char*>(zeros.data()), zeros.size());
    }
    return crc32Update(crc, reinterpret_cast<const unsigned char*>(tail.data()), tail.size());
}

std::uint64_t folderBytes(const fs::path& folder) {
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            total += entry.file_size();
        }
    }
    return total;
}

// The file listed as 20,000 bytes; the answer is those bytes, 2,000 more
// and then 256 MiB of zeros: about 270 KB of zlib, far more than the listed
// size, so the packed bytes alone no longer bound what it may write.
TEST(TrueSize, AnAnswerThatInflatesPastTheListedSizeWritesNoMoreThanIt) {
    const std::string listed = pseudoRandomBytes(20'000, 31);
    TempDir served;
    UpdateDirectory site(served.path());
    site.add("maps/small.dat", listed);
    site.putFile("bomb.z", zerosThenTail(256, listed + pseudoRandomBytes(2'000, 32)));
    site.write();
    Installation game;
    game.installClientStub();
    MisbehavingServer server(served.path(), {{"/maps/small.dat", R"({"behaviour": "alias", "file": "bomb.z"})"}});

    // Far below what the old cap let through (the listed size plus 4 GiB).
    const MeasuredRun run = runMeasured(game, server.url(), {}, 4 * kMiB);

    ASSERT_TRUE(endedCleanly(run)) << run.stderrText;
    EXPECT_EQ(game.logMessages(),
              (std::vector<std::string>{"Invalid Pre-Decompression Size:  Error updating maps/small.dat",
                                        "Invalid Post-Decompression Size:  Error updating maps/small.dat"}));
    EXPECT_FALSE(game.exists("maps/small.dat"));
    EXPECT_LT(folderBytes(game.folder()), std::uint64_t{1} * kMiB);
    EXPECT_FALSE(game.waitForClientMarker(10s).empty());
}

// update.idx lists big.dat as 16,384 copies of one zero chunk of 256 KiB
// and its own 100,000 bytes: 4 GiB + 100,000 bytes, which is 100,000 in the
// low 32 bits, with the CRC-32 update.dat lists.
TEST(TrueSize, AChunkIndexListingAnotherSizeIsRefusedBeforeAnyRangeIsAsked) {
    const std::string oldBig = pseudoRandomBytes(100'000, 41);
    const std::string newBig = pseudoRandomBytes(100'000, 42);
    TempDir served;
    UpdateDirectory site(served.path());
    ChunkStore store(site);
    site.add("big.dat", newBig);
    ChunkedFile& listed = store.add("big.dat", newBig);
    ChunkedFile forged;
    forged.crc = listed.crc;
    const std::string zeroChunk(chunking::kMaxChunk, '\0');
    const ChunkName zeroName =
        chunkNameOf(reinterpret_cast<const unsigned char*>(zeroChunk.data()), zeroChunk.size());
    std::uint64_t packedOffset = chunkIndex::kFirstSegmentOffset;
    for (int i = 0; i < 16'384; ++i) {
        forged.chunks.push_back(
            IndexedChunk{zeroName, forged.size, static_cast<std::uint32_t>(chunking::kMaxChunk), packedOffset, 300});
        forged.size += chunking::kMaxChunk;
        packedOffset += 300;
    }
    for (IndexedChunk chunk : listed.chunks) {
        chunk.offset += forged.size;
        chunk.packedOffset = packedOffset;
        packedOffset += chunk.packedLength;
        forged.chunks.push_back(chunk);
    }
    forged.size += newBig.size();
    ASSERT_EQ(forged.size, k4GiB + 100'000);
    listed = forged;
    site.write();
    store.write();
    Installation game;
    game.put("big.dat", oldBig);
    game.installClientStub();
    MisbehavingServer server(served.path(), {});

    const MeasuredRun run = runMeasured(game, server.url(), {}, 4 * kMiB);

    ASSERT_TRUE(endedCleanly(run)) << run.stderrText;
    EXPECT_EQ(game.logMessages(),
              std::vector<std::string>{
                  "Chunks unusable, fetching whole: big.dat - the chunk index lists another size or CRC"});
    EXPECT_EQ(fileRequests(server), std::vector<std::string>{"GET /big.dat"});
    EXPECT_TRUE(game.read("big.dat") == newBig);
    // The file, the index's copy (1.8 MB) and the chunk lists kept: not 4 GiB.
    EXPECT_LT(folderBytes(game.folder()), std::uint64_t{8} * kMiB);
}

// 4 GiB and 300 bytes of zeros, then a line of text: fields 2 and 3 give
// the low 32 bits, fields 6 and 7 the sizes in full. Installed, checked in
// full, and current on the next run; the disk check counted all of it.
TEST(TrueSize, AFileOf4GiBAndMoreListedInFullIsInstalled) {
    const std::string tail = "the end of a file of more than 4 GiB\n";
    const std::uint64_t mebibytes = 4096;
    const std::string packed = zerosThenTail(mebibytes, tail);
    const std::uint64_t size = mebibytes * kMiB + tail.size();
    const std::uint32_t crc = zerosThenTailCrc(mebibytes, tail);
    TempDir served;
    UpdateDirectory site(served.path());
    site.putFile("huge.pak", packed);
    const TrueSizes sizes{packed.size(), size};
    ASSERT_TRUE(needsFullSizes(sizes));
    site.addLine("huge.pak," + std::to_string(packed.size()) + "," +
                 std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(size))) + "," +
                 signedCrcText(crc) + ",," + std::to_string(sizes.packed) + "," + std::to_string(sizes.unpacked));
    site.write();
    Installation game;
    MisbehavingServer server(served.path(), {});

    const MeasuredRun run = runMeasured(game, server.url());

    ASSERT_TRUE(endedCleanly(run)) << run.stderrText;
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
    ASSERT_TRUE(game.exists("huge.pak"));
    EXPECT_EQ(fs::file_size(game.folder() / "huge.pak"), size);
    const auto checksum = checksumFile((game.folder() / "huge.pak").string());
    ASSERT_TRUE(checksum.has_value());
    EXPECT_EQ(checksum->crc, crc);

    const std::size_t asked = fileRequests(server).size();
    const MeasuredRun again = runMeasured(game, server.url());
    ASSERT_TRUE(endedCleanly(again)) << again.stderrText;
    EXPECT_EQ(fileRequests(server).size(), asked) << "a current file was fetched again";
    fs::remove(game.folder() / "huge.pak");
}

// update.dat cut off after 31 bytes on every try, inside its second line.
TEST(WholeManifest, OneCutOffOnEveryTryIsNoManifest) {
    const std::string oldData = "old data\n";
    TempDir served;
    UpdateDirectory site(served.path());
    site.add("maps/a.dat", "new a\n");
    site.add("maps/big.dat", std::string(3'000'000, 'b'));
    site.write();
    ASSERT_GT(site.manifestText().find('\n'), 0u);
    ASSERT_LT(site.manifestText().find('\n'), 31u);
    Installation game;
    game.put("maps/a.dat", oldData);
    game.installClientStub();
    MisbehavingServer server(served.path(),
                             {{"/update.dat", R"({"behaviour": "short_length", "send_bytes": 31})"}});

    const MeasuredRun run = runMeasured(game, server.url());

    ASSERT_TRUE(endedCleanly(run)) << run.stderrText;
    const std::vector<std::string> messages = game.logMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(matchesWildcard(messages.back(), "Transfer failed: *update.dat - * (HTTP 200)")) << messages.back();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("Transfer retried:", 0) != 0; }),
              1);
    EXPECT_EQ(fileRequests(server), std::vector<std::string>{});
    EXPECT_EQ(game.read("maps/a.dat"), oldData);
    EXPECT_FALSE(game.exists("update.dat"));
    EXPECT_FALSE(game.waitForClientMarker(10s).empty());
}

// count lines: prefix, the line's number, suffix.
std::string linesOf(std::size_t count, const std::string& prefix, const std::string& suffix = {}) {
    std::string text;
    text.reserve(count * (prefix.size() + suffix.size() + 12));
    for (std::size_t i = 0; i < count; ++i) {
        text += prefix + std::to_string(i) + suffix + "\n";
    }
    return text;
}

// One line past the limit, each a file the server lacks: refused as a
// whole before a line is acted on, and in bounded memory.
TEST(ManifestBounds, PastTheEntryLimitTheManifestIsRefusedWhole) {
    TempDir served;
    UpdateDirectory site(served.path());
    site.putFile("update.dat", linesOf(kMaxManifestEntries + 1, "file", ",9,9,0"));
    Installation game;
    game.put("file0", "not what the manifest lists\n");
    game.installClientStub();
    MisbehavingServer server(served.path(), {});

    const MeasuredRun run = runMeasured(game, server.url());

    ASSERT_TRUE(endedCleanly(run)) << run.stderrText;  // peak RSS within the bound
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{"update.dat refused: more than 1000000 entries"});
    EXPECT_EQ(fileRequests(server), std::vector<std::string>{});
    EXPECT_EQ(game.read("file0"), "not what the manifest lists\n");
    EXPECT_FALSE(game.waitForClientMarker(10s).empty());
}

// 300,000 lines that are no entry, each told, until the log holds 1 MiB;
// the rest are counted in one line at the end.
TEST(ManifestBounds, TheLogOfOneRunIsCapped) {
    const std::size_t lines = 300'000;
    TempDir served;
    UpdateDirectory site(served.path());
    site.putFile("update.dat", linesOf(lines, "not an entry "));
    Installation game;
    game.installClientStub();
    MisbehavingServer server(served.path(), {});

    const MeasuredRun run = runMeasured(game, server.url());

    ASSERT_TRUE(endedCleanly(run)) << run.stderrText;
    std::uintmax_t logBytes = 0;
    for (const std::string& name : game.logFiles()) {
        logBytes += fs::file_size(game.folder() / name);
    }
    const std::vector<std::string> messages = game.logMessages();
    ASSERT_GE(messages.size(), 2u);
    const std::size_t told = messages.size() - 1;
    for (std::size_t i = 0; i < told; ++i) {
        ASSERT_EQ(messages[i], "Invalid manifest line: not an entry " + std::to_string(i));
    }
    EXPECT_EQ(messages.back(), std::to_string(lines - told) +
                                   " log lines left out: this run's log reached its cap of 1048576 bytes");
    EXPECT_LE(logBytes, kRunLogCap + 200);
    EXPECT_GT(logBytes, kRunLogCap - 200);
    EXPECT_FALSE(game.waitForClientMarker(10s).empty());
}

}  // namespace
