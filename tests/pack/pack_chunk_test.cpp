// The chunk store quorvel-pack writes beside the packed files: run as a
// child process on temporary folders, its output read back with the core's
// own index reader.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "format/chunk_index.h"
#include "pack_program.h"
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

// Every chunk file in the store: relative path -> inode, which a rewrite
// (a new file renamed over it) would change.
std::map<std::string, ino_t> storeFiles(const fs::path& out) {
    std::map<std::string, ino_t> files;
    const fs::path store = out / chunkIndex::kStoreFolder;
    if (!fs::exists(store)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(store)) {
        if (entry.is_regular_file()) {
            struct stat info {};
            EXPECT_EQ(stat(entry.path().c_str(), &info), 0);
            files[fs::relative(entry.path(), out).string()] = info.st_ino;
        }
    }
    return files;
}

std::set<std::string> chunkPathsOf(const ChunkIndex& index) {
    std::set<std::string> paths;
    for (const auto& [name, file] : index.files) {
        for (const IndexedChunk& chunk : file.chunks) {
            paths.insert(chunkStorePath(chunk.name));
        }
    }
    return paths;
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

    // Every listed file is its chunks, inflated from the store, in order.
    void expectIndexMatchesRelease(const ChunkIndex& index) {
        for (const auto& [name, file] : index.files) {
            SCOPED_TRACE(name);
            const std::string source = readFileBytes(release() / name);
            EXPECT_EQ(file.size, source.size());
            EXPECT_EQ(file.crc, crcOf(source));
            std::string assembled;
            for (const IndexedChunk& chunk : file.chunks) {
                const std::string packed = readFileBytes(out() / chunkStorePath(chunk.name));
                ASSERT_EQ(packed.size(), chunk.packedLength);
                const std::string bytes = inflated(packed, chunk.length);
                EXPECT_EQ(chunkNameOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), chunk.name);
                assembled += bytes;
            }
            EXPECT_TRUE(assembled == source);
        }
    }

    TempDir dir_;
};

}  // namespace

TEST_F(PackChunks, LargeFilesGoIntoTheStoreAndTheSameReleaseAgainWritesNothing) {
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
    expectIndexMatchesRelease(index);
    // The whole-file copies stay as they were.
    const std::string world = readFileBytes(release() / "data/world.pak");
    EXPECT_TRUE(readFileBytes(out() / "data/world.pak") == zlibCompress(world, 9));
    const std::map<std::string, ino_t> stored = storeFiles(out());
    std::set<std::string> storedPaths;
    for (const auto& [path, inode] : stored) {
        storedPaths.insert(path);
        struct stat info {};
        ASSERT_EQ(stat((out() / path).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << path;
    }
    EXPECT_EQ(storedPaths, chunkPathsOf(index));
    struct stat indexInfo {};
    ASSERT_EQ(stat((out() / chunkIndex::kIndexName).c_str(), &indexInfo), 0);
    EXPECT_EQ(indexInfo.st_mode & 07777, 0644u);

    const std::string indexBytes = readFileBytes(out() / chunkIndex::kIndexName);
    const PackOutcome second = pack();
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.err.find(", 0 new"), std::string::npos) << second.err;
    EXPECT_EQ(storeFiles(out()), stored);
    EXPECT_TRUE(readFileBytes(out() / chunkIndex::kIndexName) == indexBytes);
}

TEST_F(PackChunks, AChangedFileWritesOnlyItsNewChunksAndPruneRemovesOnlyUnusedOnes) {
    std::string world = dataPack(4'000'000, 2);
    writeFileBytes(release() / "world.pak", world);
    writeFileBytes(release() / "other.pak", dataPack(2'000'000, 90));
    ASSERT_EQ(pack().exitCode, 0);
    const ChunkIndex before = readIndex();
    const std::map<std::string, ino_t> storedBefore = storeFiles(out());

    world.replace(2'000'000, 4096, std::string(4096, 'e'));
    writeFileBytes(release() / "world.pak", world);
    const PackOutcome changed = pack({"--verbose"});
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    const ChunkIndex after = readIndex();
    expectIndexMatchesRelease(after);

    const std::set<std::string> oldPaths = chunkPathsOf(before);
    const std::set<std::string> newPaths = chunkPathsOf(after);
    const std::map<std::string, ino_t> storedAfter = storeFiles(out());
    std::size_t written = 0;
    for (const auto& [path, inode] : storedAfter) {
        if (storedBefore.count(path) == 0) {
            ++written;
            EXPECT_EQ(newPaths.count(path), 1u) << path;
        } else {
            EXPECT_EQ(storedBefore.at(path), inode) << path << " was rewritten";
        }
    }
    // The 4 KiB edit and the cuts beside it: a handful of chunks.
    EXPECT_GE(written, 1u);
    EXPECT_LE(written, 4u);
    EXPECT_NE(changed.err.find(", " + std::to_string(written) + " new"), std::string::npos) << changed.err;
    // Without --prune the replaced chunks stay for clients of the old index.
    for (const std::string& path : oldPaths) {
        EXPECT_EQ(storedAfter.count(path), 1u) << path;
    }

    // A file in the store that is no chunk is never touched.
    writeFileBytes(out() / chunkIndex::kStoreFolder / "notes.txt", "keep");
    writeFileBytes(out() / chunkIndex::kStoreFolder / "ab" / "short", "keep");
    ASSERT_EQ(pack({"--prune"}).exitCode, 0);
    std::set<std::string> left;
    for (const auto& [path, inode] : storeFiles(out())) {
        left.insert(path);
    }
    std::set<std::string> expected = newPaths;
    expected.insert(std::string(chunkIndex::kStoreFolder) + "/notes.txt");
    expected.insert(std::string(chunkIndex::kStoreFolder) + "/ab/short");
    EXPECT_EQ(left, expected);
    expectIndexMatchesRelease(readIndex());
}

TEST_F(PackChunks, WithoutChunkedFilesNoIndexStays) {
    writeFileBytes(release() / "world.pak", dataPack(1'500'000, 3));
    ASSERT_EQ(pack().exitCode, 0);
    ASSERT_TRUE(fs::exists(out() / chunkIndex::kIndexName));

    // Above the file now: the old update.idx goes once update.dat is in place;
    // --prune empties the store.
    const PackOutcome off = pack({"--chunk-min-file", "2000000", "--prune"});
    ASSERT_EQ(off.exitCode, 0) << off.err;
    EXPECT_FALSE(fs::exists(out() / chunkIndex::kIndexName));
    EXPECT_TRUE(storeFiles(out()).empty());
    EXPECT_FALSE(fs::exists(out() / chunkIndex::kStoreFolder));

    // 0 chunks nothing, however large.
    ASSERT_EQ(pack({"--chunk-min-file=0"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(out() / chunkIndex::kIndexName));
    EXPECT_EQ(pack({"--chunk-min-file", "1M"}).exitCode, 2);
}

TEST_F(PackChunks, RefusesReleaseFilesNamedLikeTheStore) {
    for (const std::string name : {"update.idx", "UPDATE.IDX", "update.release", "update.chunks/ab/x",
                                   "Update.Chunks/readme.txt"}) {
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
