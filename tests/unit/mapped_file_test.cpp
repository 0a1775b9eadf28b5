// The mapped-file seam: an existing file read through its mapping, a new
// file created at exactly its length and written through its mapping, and
// the zero-length files no system maps.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/mapped_file.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

// Copies the span into a std::string by its own size, so zero bytes stay in and a whole mapping
// can be compared with the written contents in one check.
std::string bytesOf(std::span<const unsigned char> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(MappedFile, ReadsAnExistingFileThroughItsMapping) {
    TempDir dir;
    // 300 * 1024 + 7 is 307207 bytes, 7 past a whole number of 4096-byte blocks, so the last,
    // partly filled block is read too.
    const std::string contents = pseudoRandomBytes(300 * 1024 + 7, 3);
    writeFileBytes(dir.path() / "base.bin", contents);
    std::string error;

    const std::optional<MappedFile> mapped = openMappedFile((dir.path() / "base.bin").string(), error);

    ASSERT_TRUE(mapped) << error;
    EXPECT_EQ(mapped->length(), contents.size());
    EXPECT_TRUE(bytesOf(mapped->bytes()) == contents);
}

TEST(MappedFile, CreatesAFileAtItsLengthAndWritesItThroughTheMapping) {
    TempDir dir;
    const fs::path path = dir.path() / "out.new";
    // The file already exists and is longer, so the test expects createMappedFile to cut it to the
    // new length.
    writeFileBytes(path, std::string(5000, 'x'));  // longer than the new file: truncated
    // 4096 + 3 is 4099 bytes, 3 past one whole 4096-byte block.
    const std::string contents = pseudoRandomBytes(4096 + 3, 5);
    std::string error;
    {
        std::optional<MappedFile> mapped = createMappedFile(path.string(), contents.size(), error);
        ASSERT_TRUE(mapped) << error;
        ASSERT_EQ(mapped->writableBytes().size(), contents.size());
        // The bytes reach the file only through the mapping's writable span; there is no separate
        // write call.
        std::copy(contents.begin(), contents.end(), mapped->writableBytes().begin());
        // Moved, the mapping stays the one object's.
        MappedFile moved = std::move(*mapped);
        // flush is called on the object the mapping was moved into, and it is expected to succeed
        // there.
        EXPECT_TRUE(moved.flush(error)) << error;
    }
    // The file is read after the block has closed, so both MappedFile objects are gone and the
    // mapping has been released.
    EXPECT_TRUE(readFileBytes(path) == contents);
}

TEST(MappedFile, ZeroLengthFilesHaveEmptySpans) {
    TempDir dir;
    const fs::path empty = dir.path() / "empty.cfg";
    writeFileBytes(empty, "");
    std::string error;

    const std::optional<MappedFile> read = openMappedFile(empty.string(), error);
    // Not const, because writableBytes and flush are called on it below.
    std::optional<MappedFile> made = createMappedFile((dir.path() / "made.new").string(), 0, error);

    ASSERT_TRUE(read) << error;
    EXPECT_TRUE(read->bytes().empty());
    ASSERT_TRUE(made) << error;
    EXPECT_TRUE(made->writableBytes().empty());
    // Flushing an empty mapping is expected to succeed and to leave a file of length 0 on disk.
    EXPECT_TRUE(made->flush(error));
    EXPECT_TRUE(fs::exists(dir.path() / "made.new"));
    EXPECT_EQ(fs::file_size(dir.path() / "made.new"), 0u);
}

TEST(MappedFile, AReadOnlyMappingHasNoWritableBytes) {
    TempDir dir;
    writeFileBytes(dir.path() / "base.bin", "installed");
    std::string error;

    std::optional<MappedFile> mapped = openMappedFile((dir.path() / "base.bin").string(), error);

    ASSERT_TRUE(mapped) << error;
    // A file opened only for reading gives an empty writable span instead of failing.
    EXPECT_TRUE(mapped->writableBytes().empty());
}

TEST(MappedFile, MissingFilesAndFoldersAreRefusedWithAReason) {
    TempDir dir;
    std::string error;

    EXPECT_FALSE(openMappedFile((dir.path() / "missing.bin").string(), error));
    EXPECT_FALSE(error.empty());
    // Cleared so the second check sees only the reason the create call gives.
    error.clear();
    // The folder "no" does not exist, and the test expects createMappedFile not to make it.
    EXPECT_FALSE(createMappedFile((dir.path() / "no" / "folder.new").string(), 10, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
