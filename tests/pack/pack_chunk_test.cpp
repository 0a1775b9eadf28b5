// The chunked files quorvel-pack writes: one zlib stream per file, fully
// flushed at every chunk's end, and update.idx naming each chunk's range of
// it. Run as a child process on temporary folders, its output read back
// with the core's own index reader and zlib.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "format/chunk_index.h"
#include "pack_program.h"
#include "support/flushed_stream.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

// Random and repetitive regions in turn, as a game's data pack has.
std::string dataPack(std::size_t size, std::uint32_t seed) {
    std::string bytes;
    for (std::uint32_t part = 0; bytes.size() < size; ++part) {
        bytes += pseudoRandomBytes(150'000 + part * 7'919, seed + part);
        for (int i = 0; bytes.size() < size && i < 9'000; ++i) {
            bytes += "record " + std::to_string((i * 31 + part) % 1013) + ";";
        }
    }
    bytes.resize(size);
    return bytes;
}

std::string inflated(const std::string& packed, std::size_t length) {
    std::string bytes(length, '\0');
    uLongf size = static_cast<uLongf>(length);
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(bytes.data()), &size,
                         reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size())),
              Z_OK);
    bytes.resize(size);
    return bytes;
}

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

std::set<std::string> chunkNamesOf(const ChunkedFile& file) {
    std::set<std::string> names;
    for (const IndexedChunk& chunk : file.chunks) {
        names.insert(chunkNameHex(chunk.name));
    }
    return names;
}

class PackChunks : public ::testing::Test {
protected:
    fs::path release() const { return dir_ / "release"; }
    fs::path out() const { return dir_ / "out"; }

    PackOutcome pack(std::vector<std::string> options = {}) {
        options.push_back(release().string());
        options.push_back(out().string());
        return runPackTool(options);
    }

    ChunkIndex readIndex() {
        ChunkIndex index;
        std::string error;
        EXPECT_TRUE(readChunkIndex((out() / chunkIndex::kIndexName).string(), ChunkIndexLimits(), index, error))
            << error;
        return index;
    }

    // Every listed file's packed copy inflates whole with zlib to the file,
    // and each chunk's range of it inflates alone to the chunk, in order.
    void expectIndexMatchesRelease(const ChunkIndex& index) {
        for (const auto& [name, file] : index.files) {
            SCOPED_TRACE(name);
            const std::string source = readFileBytes(release() / name);
            const std::string packed = readFileBytes(out() / name);
            EXPECT_EQ(file.size, source.size());
            EXPECT_EQ(file.crc, crcOf(source));
            EXPECT_TRUE(inflated(packed, source.size()) == source);
            std::string assembled;
            for (const IndexedChunk& chunk : file.chunks) {
                ASSERT_LE(chunk.packedOffset + chunk.packedLength + chunkIndex::kStreamEndBytes, packed.size());
                const std::optional<std::string> bytes =
                    inflateSegment(packed.substr(chunk.packedOffset, chunk.packedLength), chunk.length);
                ASSERT_TRUE(bytes) << "chunk at " << chunk.offset;
                EXPECT_EQ(bytes->size(), chunk.length);
                EXPECT_EQ(chunkNameOf(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()),
                          chunk.name);
                assembled += *bytes;
            }
            EXPECT_TRUE(assembled == source);
        }
    }

    TempDir dir_;
};

}  // namespace

TEST_F(PackChunks, LargeFilesAreFlushedAtEveryChunkAndTheSameReleaseAgainWritesNothing) {
    writeFileBytes(release() / "data/world.pak", dataPack(3'000'000, 1));
    writeFileBytes(release() / "data/sounds.pak", dataPack(1 << 20, 50));  // exactly at the threshold
    writeFileBytes(release() / "small.txt", std::string(1000, 's'));
    const mode_t previousMask = umask(077);
    const PackOutcome first = pack();
    umask(previousMask);
    ASSERT_EQ(first.exitCode, 0) << first.err;

    const ChunkIndex index = readIndex();
    ASSERT_EQ(index.files.size(), 2u);
    EXPECT_EQ(index.files.count("small.txt"), 0u);
    EXPECT_GT(index.files.at("data/world.pak").chunks.size(), 10u);
    expectIndexMatchesRelease(index);
    // Files under the threshold are packed as compress2 packs them.
    EXPECT_TRUE(readFileBytes(out() / "small.txt") == zlibCompress(std::string(1000, 's'), 9));
    // Nothing is stored beside the packed files.
    EXPECT_FALSE(fs::exists(out() / chunkIndex::kStoreFolder));
    struct stat indexInfo {};
    ASSERT_EQ(stat((out() / chunkIndex::kIndexName).c_str(), &indexInfo), 0);
    EXPECT_EQ(indexInfo.st_mode & 07777, 0644u);

    const std::string indexBytes = readFileBytes(out() / chunkIndex::kIndexName);
    const ino_t world = inodeOf(out() / "data/world.pak");
    const PackOutcome second = pack();
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.err.find(", 0 cut now"), std::string::npos) << second.err;
    EXPECT_EQ(inodeOf(out() / "data/world.pak"), world);
    EXPECT_TRUE(readFileBytes(out() / chunkIndex::kIndexName) == indexBytes);
}

TEST_F(PackChunks, AChangedFileChangesOnlyTheChunksNearTheEditAndPruneEmptiesTheOldStore) {
    std::string world = dataPack(4'000'000, 2);
    writeFileBytes(release() / "world.pak", world);
    writeFileBytes(release() / "other.pak", dataPack(2'000'000, 90));
    ASSERT_EQ(pack().exitCode, 0);
    const ChunkIndex before = readIndex();
    const ino_t other = inodeOf(out() / "other.pak");

    world.replace(2'000'000, 4096, std::string(4096, 'e'));
    writeFileBytes(release() / "world.pak", world);
    const PackOutcome changed = pack({"--verbose"});
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    EXPECT_NE(changed.out.find("unchanged other.pak"), std::string::npos) << changed.out;
    EXPECT_EQ(inodeOf(out() / "other.pak"), other);
    const ChunkIndex after = readIndex();
    expectIndexMatchesRelease(after);
    EXPECT_TRUE(after.files.at("other.pak").chunks.size() == before.files.at("other.pak").chunks.size());

    // The 4 KiB edit and the cuts beside it: a handful of chunks new.
    const std::set<std::string> oldNames = chunkNamesOf(before.files.at("world.pak"));
    std::size_t fresh = 0;
    for (const std::string& name : chunkNamesOf(after.files.at("world.pak"))) {
        fresh += oldNames.count(name) == 0 ? 1 : 0;
    }
    EXPECT_GE(fresh, 1u);
    EXPECT_LE(fresh, 4u);

    // The separate store earlier versions wrote: --prune removes its chunk
    // files and never touches a file in it that is no chunk.
    const fs::path store = out() / chunkIndex::kStoreFolder;
    const std::string hex = "ab" + std::string(62, '0');
    writeFileBytes(store / "ab" / hex, "old chunk");
    writeFileBytes(store / "notes.txt", "keep");
    writeFileBytes(store / "ab" / "short", "keep");
    const PackOutcome pruned = pack({"--prune"});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.err;
    EXPECT_NE(pruned.err.find("1 chunks of the old chunk store removed"), std::string::npos) << pruned.err;
    EXPECT_FALSE(fs::exists(store / "ab" / hex));
    EXPECT_TRUE(fs::exists(store / "notes.txt"));
    EXPECT_TRUE(fs::exists(store / "ab" / "short"));
    expectIndexMatchesRelease(readIndex());
}

TEST_F(PackChunks, AnUnchangedFileWithoutAListIsPackedAgainToBeCut) {
    const std::string world = dataPack(1'500'000, 4);
    writeFileBytes(release() / "world.pak", world);
    ASSERT_EQ(pack({"--chunk-min-file=0"}).exitCode, 0);
    EXPECT_TRUE(readFileBytes(out() / "world.pak") == zlibCompress(world, 9));

    const PackOutcome cut = pack({"--verbose"});
    ASSERT_EQ(cut.exitCode, 0) << cut.err;
    EXPECT_NE(cut.out.find("compressed world.pak"), std::string::npos) << cut.out;
    expectIndexMatchesRelease(readIndex());
}

TEST_F(PackChunks, WithoutChunkedFilesNoIndexStays) {
    writeFileBytes(release() / "world.pak", dataPack(1'500'000, 3));
    ASSERT_EQ(pack().exitCode, 0);
    ASSERT_TRUE(fs::exists(out() / chunkIndex::kIndexName));

    // Above the file now: the old update.idx goes once update.dat is in place.
    const PackOutcome off = pack({"--chunk-min-file", "2000000", "--prune"});
    ASSERT_EQ(off.exitCode, 0) << off.err;
    EXPECT_FALSE(fs::exists(out() / chunkIndex::kIndexName));
    EXPECT_FALSE(fs::exists(out() / chunkIndex::kStoreFolder));

    // 0 chunks nothing, however large.
    ASSERT_EQ(pack({"--chunk-min-file=0"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(out() / chunkIndex::kIndexName));
    EXPECT_EQ(pack({"--chunk-min-file", "1M"}).exitCode, 2);
}

TEST_F(PackChunks, RefusesReleaseFilesNamedLikeTheStore) {
    for (const std::string name : {"update.idx", "UPDATE.IDX", "update.release", "update.chunks/ab/x",
                                   "Update.Chunks/readme.txt", "update.delta", "Update.Deltas/x"}) {
        SCOPED_TRACE(name);
        fs::remove_all(release());
        writeFileBytes(release() / "fine.txt", "fine");
        writeFileBytes(release() / name, "data");
        const PackOutcome result = pack();
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("keeps for itself"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(out() / "update.dat"));
    }
}

// A file of SegmentPool::kSplitFrom bytes or more is compressed by every
// free worker at once, a run of whole chunks each: the bytes written must
// not depend on how many there are, and must read as one stream and as the
// chunks the index lists. The sizes: exactly the threshold (a whole number
// of read pieces), and one ending inside a piece.
TEST_F(PackChunks, ALargeFilePacksToTheSameBytesWhateverTheJobCount) {
    for (const std::size_t size : {std::size_t{16} << 20, (std::size_t{23} << 20) + 12'345}) {
        SCOPED_TRACE(size);
        fs::remove_all(release());
        writeFileBytes(release() / "world.pak", dataPack(size, 7));
        writeFileBytes(release() / "maps/small.pak", dataPack(1'500'000, 8));
        writeFileBytes(release() / "readme.txt", "read me");
        std::map<std::string, std::string> first;
        for (const char* jobs : {"1", "3", "8"}) {
            SCOPED_TRACE(jobs);
            fs::remove_all(out());
            const PackOutcome packed = pack({"--jobs", jobs, "--level", "1", "--delta-depth", "0"});
            ASSERT_EQ(packed.exitCode, 0) << packed.err;
            expectIndexMatchesRelease(readIndex());
            std::map<std::string, std::string> bytes;
            for (const char* name : {"world.pak", "maps/small.pak", "readme.txt", "update.dat", "update.idx"}) {
                bytes[name] = readFileBytes(out() / name);
            }
            if (first.empty()) {
                first = bytes;
            }
            EXPECT_TRUE(bytes == first);
        }
    }
}
