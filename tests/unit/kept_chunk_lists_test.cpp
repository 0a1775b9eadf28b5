// The chunk lists kept between passes: which stale copy a kept list may
// describe, how a pass's index is laid over the kept lists, the file read
// and written, and the plan taking a described copy without reading it.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/checksum.h"
#include "chunks/chunk_plan.h"
#include "pass/kept_chunk_lists.h"
#include "pass/verified_files.h"
#include "support/temp_dir.h"

namespace {

// Builds a file of one chunk covering all of bytes, named from its content by chunkNameOf. The CRC
// is supplied by the caller rather than computed, so tests can set each list's CRC freely. The
// packed length of 100 is never checked against anything.
ChunkedFile oneChunkFile(const std::string& bytes, std::uint32_t crc) {
    IndexedChunk chunk;
    chunk.name = chunkNameOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    chunk.length = static_cast<std::uint32_t>(bytes.size());
    chunk.packedOffset = chunkIndex::kFirstSegmentOffset;
    chunk.packedLength = 100;
    ChunkedFile file;
    file.size = bytes.size();
    file.crc = crc;
    file.chunks = {chunk};
    return file;
}

// A kept list is returned only when the name has a list and a read copy of that name matches both
// its size and its CRC. Being off by one in either one is enough to refuse it.
TEST(KeptChunkLists, DescribeOnlyTheCopyTheCheckRead) {
    ChunkIndex kept;
    kept.files["data/a.pak"] = oneChunkFile(std::string(chunking::kMinChunk, 'a'), 0x1234);
    const std::uint64_t size = chunking::kMinChunk;
    const struct {
        const char* what;
        ReadCopies copies;
        const char* name;
        bool described;
    } cases[] = {
        {"the copy read is the listed version", {{"data/a.pak", {size, 0x1234, ""}}}, "data/a.pak", true},
        {"no list for the name", {{"data/b.pak", {size, 0x1234, ""}}}, "data/b.pak", false},
        {"the copy was not read", {}, "data/a.pak", false},
        {"another size", {{"data/a.pak", {size + 1, 0x1234, ""}}}, "data/a.pak", false},
        {"another CRC-32", {{"data/a.pak", {size, 0x1235, ""}}}, "data/a.pak", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(keptListOf(kept, c.copies, c.name) != nullptr, c.described);
    }
}

TEST(KeptChunkLists, ThePassIndexOverTheListsOfNamesStillListed) {
    ChunkIndex kept;
    kept.files["a"] = oneChunkFile(std::string(chunking::kMinChunk, 'a'), 1);
    kept.files["b"] = oneChunkFile(std::string(chunking::kMinChunk, 'b'), 2);
    kept.files["gone"] = oneChunkFile(std::string(chunking::kMinChunk, 'g'), 3);
    ChunkIndex used;
    used.files["a"] = oneChunkFile(std::string(chunking::kMinChunk, 'A'), 10);
    used.files["new"] = oneChunkFile(std::string(chunking::kMinChunk, 'n'), 11);
    ListedNames listed;
    listed.names = {"a", "b", "new"};

    // The pass's lists win where both exist, so "a" gets CRC 10. Kept lists of names still listed
    // stay, so "b" keeps CRC 2, and new names are added. "gone" is dropped because the manifest no
    // longer lists it.
    const ChunkIndex merged = mergedChunkLists(kept, used, listed);
    ASSERT_EQ(merged.files.size(), 3u);
    EXPECT_EQ(merged.files.at("a").crc, 10u);
    EXPECT_EQ(merged.files.at("b").crc, 2u);
    EXPECT_EQ(merged.files.at("new").crc, 11u);

    // When the listing is incomplete, a kept list whose name was not seen is still kept.
    listed.complete = false;  // a manifest cut off forgets nothing
    EXPECT_EQ(mergedChunkLists(kept, used, listed).files.count("gone"), 1u);
}

TEST(KeptChunkLists, WrittenAndReadBackAndNeverTrustedDamaged) {
    TempDir dir;
    const std::string path = (dir / "chunks").string();
    ChunkIndex lists;
    lists.files["data/a.pak"] = oneChunkFile(std::string(chunking::kMinChunk, 'a'), 0x1234);
    ASSERT_TRUE(writeKeptChunkLists(lists, path));
    EXPECT_EQ(readKeptChunkLists(path).files.size(), 1u);

    std::string text = readFileBytes(path);
    // The file is cut by two bytes, and reading it then gives nothing at all rather than whatever
    // part is still readable.
    writeFileBytes(path, text.substr(0, text.size() - 2));
    EXPECT_TRUE(readKeptChunkLists(path).files.empty());
    EXPECT_TRUE(readKeptChunkLists((dir / "missing").string()).files.empty());

    ASSERT_TRUE(writeKeptChunkLists(ChunkIndex{}, path));
    // Writing an empty index removes the file instead of leaving an empty one behind.
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The stale copy holds other bytes than its list says: read, the needed
// chunk would not be found in it, so finding it shows the copy was not read.
TEST(KeptChunkLists, APlanTakesADescribedStaleCopyWithoutReadingIt) {
    TempDir dir;
    const std::string copy = (dir / "a.pak").string();
    writeFileBytes(copy, std::string(chunking::kMinChunk, 'x'));
    // The copy on disk holds 'x' bytes while its list describes 'a' bytes. The wanted chunk can
    // therefore only come from the list, never from reading the copy.
    const ChunkedFile listed = oneChunkFile(std::string(chunking::kMinChunk, 'a'), 1);
    ChunkedFile wanted = listed;
    LocalChunkSearch search;
    search.stagingFolder = (dir / "staging").string();
    search.targets = {ChunkTarget{0, copy, &wanted}};

    // Without a description the copy is read, the chunk is not found in it, and it must be
    // fetched.
    EXPECT_EQ(planChunks(search).plans.at(0).chunks.at(0).origin.kind, ChunkOrigin::Kind::Fetch);
    search.describedFiles = {{copy, &listed}};
    const ChunkPlans plans = planChunks(search);
    // Once the copy is described by listed, the chunk is planned as Installed from that copy, and
    // the copy is given as the plan's only source.
    EXPECT_EQ(plans.plans.at(0).chunks.at(0).origin.kind, ChunkOrigin::Kind::Installed);
    EXPECT_EQ(plans.sources, std::vector<std::string>{copy});
}

// The entry check notes what it read of each copy it found stale, and
// nothing of one it found current.
TEST(KeptChunkLists, TheCheckNotesWhatItReadOfStaleCopies) {
    TempDir dir;
    const std::string bytes = "the installed copy";
    const std::string path = (dir / "a.pak").string();
    writeFileBytes(path, bytes);
    // The CRC of the whole content, starting from 0, is what the check is expected to record for a
    // stale copy.
    const std::uint32_t crc = crc32Update(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    VerifiedFilesSettings settings;
    settings.journalPath = (dir / "journal").string();
    VerifiedFiles check(settings, nullptr);

    // A listed size one byte longer than the file makes the copy stale. The check then records its
    // actual length and CRC.
    EXPECT_FALSE(check.isCurrent({path, "30", std::to_string(bytes.size() + 1), std::to_string(crc)}));
    ASSERT_EQ(check.staleCopies().count(path), 1u);
    EXPECT_EQ(check.staleCopies().at(path).length, bytes.size());
    EXPECT_EQ(check.staleCopies().at(path).crc, crc);

    const std::string current = (dir / "b.pak").string();
    writeFileBytes(current, bytes);
    // A copy whose size and CRC both match is current, so the check notes nothing about it.
    EXPECT_TRUE(check.isCurrent({current, "30", std::to_string(bytes.size()), std::to_string(crc)}));
    EXPECT_EQ(check.staleCopies().count(current), 0u);
}

}  // namespace
