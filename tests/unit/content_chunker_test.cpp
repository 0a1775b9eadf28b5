/*
 * Checks where ContentChunker cuts a byte stream and how it names the chunks. The same boundaries
 * must come out whatever the feed sizes. Chunks must tile the input within the size bounds, each
 * named by chunkNameOf over its own bytes. Edits may only move nearby cuts, and the cuts and
 * parameters text must match pinned values. Each helper run uses a fresh chunker, a series of feed
 * calls and one closing finish, then compares offset, length and name; chunkFile is checked
 * against the in-memory result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "format/content_chunker.h"
#include "support/temp_dir.h"

namespace {

// Random bytes, text-like runs and zeros in turn: the mix a data pack has.
std::string mixedData(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string data;
    data.reserve(size);
    while (data.size() < size) {
        // Each run is 1000 to 200999 bytes long, so one input mixes many runs of all three kinds.
        const std::size_t run = 1000 + random() % 200'000;
        switch (random() % 3) {
        case 0:
            for (std::size_t i = 0; i < run; ++i) {
                data.push_back(static_cast<char>(random()));
            }
            break;
        case 1:
            for (std::size_t i = 0; i < run; ++i) {
                // The phrase is exactly 20 characters, so the index modulo 20 covers each of its
                // characters and never reads its terminator.
                data.push_back("the quick brown fox "[random() % 20]);
            }
            break;
        default:
            data.append(run, '\0');
        }
    }
    // The last run usually overshoots, so the string is cut back to exactly the requested size.
    data.resize(size);
    return data;
}

std::vector<ChunkBoundary> chunkInPieces(const std::string& data, const std::vector<std::size_t>& pieces) {
    ContentChunker chunker;
    std::vector<ChunkBoundary> chunks;
    std::size_t pos = 0;
    // Piece sizes are used in turn, cycling through the list, until the whole input has been fed.
    for (std::size_t i = 0; pos < data.size(); ++i) {
        // The last piece is clamped to what remains, so feeds never read past the end of the data.
        const std::size_t take = std::min(pieces[i % pieces.size()], data.size() - pos);
        chunker.feed(reinterpret_cast<const unsigned char*>(data.data()) + pos, take, chunks);
        pos += take;
    }
    // Checked before finish, since finish begins a new stream.
    EXPECT_EQ(chunker.bytesFed(), data.size());
    chunker.finish(chunks);
    return chunks;
}

// A single piece one byte longer than the data means one feed call takes everything; empty data
// makes no feed call at all.
std::vector<ChunkBoundary> chunkWhole(const std::string& data) { return chunkInPieces(data, {data.size() + 1}); }

bool sameBoundaries(const ChunkBoundary& a, const ChunkBoundary& b) {
    return a.offset == b.offset && a.length == b.length && a.name == b.name;
}

// Names are compared as hex text so they can sit in a std::set.
std::set<std::string> namesOf(const std::vector<ChunkBoundary>& chunks) {
    std::set<std::string> names;
    for (const ChunkBoundary& chunk : chunks) {
        names.insert(chunkNameHex(chunk.name));
    }
    return names;
}

}  // namespace

TEST(ContentChunker, SameChunksWhateverThePieceSizes) {
    const std::string data = mixedData(3'000'000, 1);
    const std::vector<ChunkBoundary> whole = chunkWhole(data);
    const std::vector<std::vector<std::size_t>> feeds = {
        {1}, {7, 1, 4096}, {16 * 1024 - 1}, {16 * 1024}, {65'537}, {256 * 1024}, {256 * 1024 + 1}, {1'000'003},
    };
    for (const std::vector<std::size_t>& pieces : feeds) {
        const std::vector<ChunkBoundary> pieced = chunkInPieces(data, pieces);
        // A count mismatch stops this feed list before the per-chunk comparison indexes past the
        // shorter vector.
        ASSERT_EQ(pieced.size(), whole.size()) << "first piece " << pieces[0];
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_TRUE(sameBoundaries(pieced[i], whole[i])) << "first piece " << pieces[0] << ", chunk " << i;
        }
    }
}

TEST(ContentChunker, ChunksTileTheStreamWithinTheSizeBoundsAndAreNamedByTheirBytes) {
    for (const std::uint64_t seed : {2, 3, 4}) {
        const std::string data = mixedData(4'000'000 + seed * 12'345, seed);
        const std::vector<ChunkBoundary> chunks = chunkWhole(data);
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const ChunkBoundary& chunk = chunks[i];
            // Each chunk must start where the previous one ended, so the chunks leave no gap and
            // no overlap.
            ASSERT_EQ(chunk.offset, offset);
            EXPECT_LE(chunk.length, chunking::kMaxChunk);
            // Only the final chunk may be shorter than the minimum, since the stream can end
            // anywhere.
            if (i + 1 < chunks.size()) {
                EXPECT_GE(chunk.length, chunking::kMinChunk);
            }
            const auto* bytes = reinterpret_cast<const unsigned char*>(data.data()) + chunk.offset;
            EXPECT_EQ(chunk.name, chunkNameOf(bytes, chunk.length));
            offset += chunk.length;
        }
        EXPECT_EQ(offset, data.size());
    }
}

TEST(ContentChunker, RandomDataAveragesNearTheTargetAndZerosCutAtTheMaximum) {
    std::mt19937_64 random(5);
    std::string noise(8'000'000, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    const std::vector<ChunkBoundary> chunks = chunkWhole(noise);
    // Mean chunk size over 8,000,000 random bytes must lie between 0.75 and 1.5 times
    // kAverageChunk.
    const double average = static_cast<double>(noise.size()) / static_cast<double>(chunks.size());
    EXPECT_GT(average, 0.75 * chunking::kAverageChunk);
    EXPECT_LT(average, 1.5 * chunking::kAverageChunk);

    // All-zero input finds no content cut, so 3 × kMaxChunk + 10 bytes gives three maximum-size
    // chunks and a 10-byte tail.
    const std::vector<ChunkBoundary> zeros = chunkWhole(std::string(3 * chunking::kMaxChunk + 10, '\0'));
    ASSERT_EQ(zeros.size(), 4u);
    EXPECT_EQ(zeros[0].length, chunking::kMaxChunk);
    EXPECT_EQ(zeros[3].length, 10u);
    // Equal bytes give equal names, so the repeated zero chunks share one name.
    EXPECT_EQ(zeros[0].name, zeros[1].name);
}

TEST(ContentChunker, EditsMoveOnlyTheCutsNearThem) {
    const std::string original = mixedData(6'000'000, 6);
    const std::set<std::string> before = namesOf(chunkWhole(original));

    struct Edit {
        const char* what;
        std::string patched;
    };
    std::string inserted = original;
    inserted.insert(2'000'000, mixedData(1 << 20, 7));
    std::string overwritten = original;
    overwritten.replace(3'000'000, 4096, std::string(4096, 'x'));
    std::string removed = original;
    removed.erase(1'500'000, 10'000);
    const std::vector<Edit> edits = {
        {"1 MiB inserted", inserted},
        {"4 KiB overwritten", overwritten},
        {"10 KB removed", removed},
    };
    for (const Edit& edit : edits) {
        const std::vector<ChunkBoundary> after = chunkWhole(edit.patched);
        std::size_t changedBytes = 0;
        for (const ChunkBoundary& chunk : after) {
            // Bytes count as changed only when their chunk's name was absent from the unedited
            // stream's chunks.
            if (before.count(chunkNameHex(chunk.name)) == 0) {
                changedBytes += chunk.length;
            }
        }
        // The edit itself plus the chunks either side of it, at most.
        const std::size_t editLength = edit.patched.size() > original.size() ? edit.patched.size() - original.size()
                                                                              : 4096;
        // For the insertion this allows 1,048,576 bytes plus four maximum chunks; the overwrite
        // and the removal do not grow the data, so they get 4096 plus four maximum chunks.
        EXPECT_LE(changedBytes, editLength + 4 * chunking::kMaxChunk) << edit.what;
    }
}

TEST(ContentChunker, ShortAndEmptyStreams) {
    EXPECT_TRUE(chunkWhole("").empty());
    const std::vector<ChunkBoundary> one = chunkWhole("abc");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].length, 3u);
    // Pins the name of the three-byte input, so a change to how names are computed shows up here.
    EXPECT_EQ(chunkNameHex(one[0].name), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");

    // finish() starts a new stream at offset 0.
    ContentChunker chunker;
    std::vector<ChunkBoundary> chunks;
    chunker.feed(reinterpret_cast<const unsigned char*>("abc"), 3, chunks);
    chunker.finish(chunks);
    chunker.feed(reinterpret_cast<const unsigned char*>("abc"), 3, chunks);
    chunker.finish(chunks);
    ASSERT_EQ(chunks.size(), 2u);
    // Both streams give offset 0, length 3 and the same name.
    EXPECT_TRUE(sameBoundaries(chunks[0], chunks[1]));
}

// Published indexes name chunks cut by these parameters: a build that cut
// differently would find none of them in an installed file.
TEST(ContentChunker, CutsStayWherePublishedIndexesExpectThem) {
    const std::string data = mixedData(1'000'000, 8);
    std::vector<std::uint32_t> lengths;
    for (const ChunkBoundary& chunk : chunkWhole(data)) {
        lengths.push_back(chunk.length);
    }
    // These nine lengths add up to exactly 1,000,000 and each lies between 16384 and 262144.
    const std::vector<std::uint32_t> pinned = {70784, 66563, 236838, 106015, 108994, 69222, 53415, 88745, 199424};
    EXPECT_EQ(lengths, pinned);
    EXPECT_EQ(chunking::parametersText(), "gear min 16384 average 65536 max 262144 seed 51756f7276656c31 masks 18 14");
}

TEST(ContentChunker, NamesParseBackAndMalformedNamesAreRefused) {
    const ChunkName name = chunkNameOf(reinterpret_cast<const unsigned char*>("x"), 1);
    // Hex text parses back to the same name.
    EXPECT_EQ(parseChunkName(chunkNameHex(name)), name);
    const std::string hex = chunkNameHex(name);
    std::string upper = hex;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    // Refused: empty text, 63 and 65 characters, upper-case digits, a non-hex character, and a
    // trailing space in place of the last digit.
    for (const std::string& bad : {std::string(), hex.substr(1), hex + "0", upper, "g" + hex.substr(1),
                                   hex.substr(0, 63) + " "}) {
        EXPECT_FALSE(parseChunkName(bad)) << bad;
    }
}

TEST(ContentChunker, ChunksAFileAsItsBytes) {
    TempDir dir;
    const std::string data = mixedData(1'500'000, 9);
    writeFileBytes(dir / "pack.dat", data);
    // chunkFile returns something testable as true on success and false when the file cannot be
    // read, as the missing path shows.
    const auto chunks = chunkFile((dir / "pack.dat").string());
    ASSERT_TRUE(chunks);
    const std::vector<ChunkBoundary> expected = chunkWhole(data);
    ASSERT_EQ(chunks->size(), expected.size());
    // Matching last chunks means the file was chunked to its very end.
    EXPECT_TRUE(sameBoundaries(chunks->back(), expected.back()));
    EXPECT_FALSE(chunkFile((dir / "missing").string()));
}
