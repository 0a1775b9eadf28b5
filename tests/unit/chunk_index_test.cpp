/*
 * Tests reading, parsing, formatting and writing of the chunk index text. The text holds a header
 * line, the chunker parameters, a file line followed by its chunk lines for each file, and an end
 * line with totals. A round trip must give back the same bytes, and every malformed or
 * inconsistent variant must be refused. Any refusal must leave the index empty, even if it held
 * entries before. ChunkIndexLimits bounds files, total chunks and input bytes, and the large test
 * trips these one at a time. The writer refuses what the reader would refuse.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/stdio_file.h"
#include "format/chunk_index.h"
#include "support/temp_dir.h"

namespace {

// Two 64-digit lowercase hex chunk names. kNameA appears twice in a.pak, so a name may repeat
// across chunks.
const std::string kNameA(64, 'a');
const std::string kNameB = "0123456789abcdef" + std::string(48, 'b');

// Two files: "a.pak" of three chunks (the last one short) and "data/b.pak"
// of a single short chunk.
std::string validIndex() {
    // The numbers add up: a.pak's chunks cover 0+40000, 40000+50000 and 90000+10000, giving 100000
    // bytes. Their packed segments run 2, 12002, 62022, 62322, starting after a 2-byte zlib
    // header. The end line counts 2 files and 3+1 = 4 chunks. a.pak's inner chunks are above the
    // 16384 minimum, while its last chunk (10000) and b.pak's only chunk (5) are below it.
    return "quorvel-chunks 2\n"
           "chunker gear min 16384 average 65536 max 262144 seed 51756f7276656c31 masks 18 14\n"
           "file 100000 0badf00d 3 a.pak\n"
           "chunk " + kNameA + " 0 40000 2 12000\n"
           "chunk " + kNameB + " 40000 50000 12002 50020\n"
           "chunk " + kNameA + " 90000 10000 62022 300\n"
           "file 5 ffffffff 1 data/b.pak\n"
           "chunk " + kNameB + " 0 5 2 13\n"
           "end 2 4\n";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    // A pattern that is not found is reported here by name.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

class ChunkIndexFile : public ::testing::Test {
protected:
    bool read(const std::string& text, ChunkIndex& index, std::string& error,
              const ChunkIndexLimits& limits = ChunkIndexLimits()) {
        // Each read first writes the text to update.idx in the fixture's own TempDir.
        writeFileBytes(path(), text);
        return readChunkIndex(path(), limits, index, error);
    }
    std::string path() const { return (dir_ / "update.idx").string(); }

private:
    TempDir dir_;
};

}  // namespace

TEST_F(ChunkIndexFile, ReadsWhatTheWriterWrote) {
    ChunkIndex index;
    std::string error;
    ASSERT_TRUE(read(validIndex(), index, error)) << error;
    ASSERT_EQ(index.files.size(), 2u);
    const ChunkedFile& a = index.files.at("a.pak");
    EXPECT_EQ(a.size, 100000u);
    EXPECT_EQ(a.crc, 0x0badf00du);
    ASSERT_EQ(a.chunks.size(), 3u);
    EXPECT_EQ(chunkNameHex(a.chunks[1].name), kNameB);
    EXPECT_EQ(a.chunks[1].offset, 40000u);
    EXPECT_EQ(a.chunks[1].length, 50000u);
    EXPECT_EQ(a.chunks[1].packedOffset, 12002u);
    EXPECT_EQ(a.chunks[1].packedLength, 50020u);
    EXPECT_EQ(index.files.at("data/b.pak").crc, 0xffffffffu);

    std::string rewriteError;
    // The index is written back over the same file and must reproduce the input byte for byte,
    // lowercase hex and field order included.
    ASSERT_TRUE(writeChunkIndex(index, path(), rewriteError)) << rewriteError;
    EXPECT_EQ(readFileBytes(path()), validIndex());
}

// The same reading and writing in memory: what the file functions do,
// without the file.
TEST_F(ChunkIndexFile, ReadsAndWritesTheSameInMemory) {
    ChunkIndex fromFile;
    ChunkIndex fromText;
    std::string error;
    ASSERT_TRUE(read(validIndex(), fromFile, error)) << error;
    ASSERT_TRUE(parseChunkIndex(validIndex(), ChunkIndexLimits(), fromText, error)) << error;
    std::string text;
    ASSERT_TRUE(formatChunkIndex(fromText, text, error)) << error;
    EXPECT_EQ(text, validIndex());
    ASSERT_TRUE(writeChunkIndex(fromFile, path(), error)) << error;
    EXPECT_EQ(readFileBytes(path()), text);

    // Dropping the final LF leaves the end line unterminated. The failed parse must also clear
    // fromText, which the previous parse had filled.
    const std::string cut = validIndex().substr(0, validIndex().size() - 1);
    EXPECT_FALSE(parseChunkIndex(cut, ChunkIndexLimits(), fromText, error));
    EXPECT_EQ(error, "cut off in a line");
    EXPECT_TRUE(fromText.files.empty());
}

TEST_F(ChunkIndexFile, RefusesEveryInconsistency) {
    const std::string valid = validIndex();
    struct Case {
        const char* what;
        std::string text;
    };
    // Several cases hinge on validIndex's numbers. A segment at 12001 starts before the previous
    // one ends at 12002, and 62023 leaves a one-byte gap. 262145 is one over the maximum chunk
    // size. A 5-byte file cannot have two chunks, since an inner chunk needs 16384 bytes. A packed
    // length of 100 for 5 bytes exceeds zlib's bound. z.pak sorts after data/b.pak, breaking
    // ascending name order.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"cut off before the end line", valid.substr(0, valid.find("end "))},
        {"cut off in the end line", valid.substr(0, valid.size() - 1)},
        {"cut off in a chunk line", valid.substr(0, valid.find(" 50020"))},
        {"other format version", replaced(valid, "quorvel-chunks 2", "quorvel-chunks 3")},
        {"the separate chunk store's version", replaced(valid, "quorvel-chunks 2", "quorvel-chunks 1")},
        {"other chunk parameters", replaced(valid, "min 16384", "min 8192")},
        {"offset not contiguous", replaced(valid, " 40000 50000 ", " 40001 50000 ")},
        {"first offset not 0", replaced(valid, kNameA + " 0 40000", kNameA + " 1 40000")},
        {"lengths beyond the file", replaced(valid, " 90000 10000 ", " 90000 20000 ")},
        {"lengths short of the file", replaced(valid, "file 100000 ", "file 100001 ")},
        {"inner chunk below the minimum", replaced(valid, " 0 40000 2 12000", " 0 16383 2 12000")},
        {"first segment not after the zlib header", replaced(valid, " 0 40000 2 ", " 0 40000 0 ")},
        {"segment overlapping the one before", replaced(valid, " 40000 50000 12002 ", " 40000 50000 12001 ")},
        {"gap between segments", replaced(valid, " 90000 10000 62022 ", " 90000 10000 62023 ")},
        {"packed offset missing", replaced(valid, " 90000 10000 62022 300", " 90000 10000 300")},
        {"packed offset beyond 64 bits", replaced(valid, " 62022 300", " 100000000000000000000 300")},
        {"chunk above the maximum", replaced(valid, "file 5 ffffffff 1 data/b.pak\nchunk " + kNameB + " 0 5 2 13",
                                             "file 262145 ffffffff 1 data/b.pak\nchunk " + kNameB + " 0 262145 2 13")},
        {"empty last chunk", replaced(valid, " 0 5 2 13", " 0 0 2 13")},
        {"packed length 0", replaced(valid, " 2 12000\n", " 2 0\n")},
        {"packed length beyond zlib's bound", replaced(valid, " 0 5 2 13", " 0 5 2 100")},
        {"short hash", replaced(valid, kNameA + " 0 ", kNameA.substr(1) + " 0 ")},
        {"uppercase hash", replaced(valid, kNameA + " 0 ", std::string(64, 'A') + " 0 ")},
        {"hash not hex", replaced(valid, kNameA + " 0 ", std::string(63, 'a') + "g 0 ")},
        {"negative number", replaced(valid, " 0 5 2 13", " 0 5 2 -13")},
        {"leading zero", replaced(valid, " 0 5 2 13", " 0 05 2 13")},
        {"number beyond 64 bits", replaced(valid, "file 100000 ", "file 100000000000000000000 ")},
        {"crc in capitals", replaced(valid, "0badf00d", "0BADF00D")},
        {"crc too short", replaced(valid, "0badf00d", "badf00d")},
        {"fewer chunk lines than counted", replaced(valid, "file 100000 0badf00d 3", "file 100000 0badf00d 4")},
        {"more chunk lines than counted", replaced(valid, "file 100000 0badf00d 3", "file 100000 0badf00d 2")},
        {"no chunks", replaced(valid, "file 5 ffffffff 1 data/b.pak\nchunk " + kNameB + " 0 5 2 13\n", "file 0 ffffffff 0 data/b.pak\n")},
        {"unsafe name", replaced(valid, "data/b.pak", "../b.pak")},
        {"absolute name", replaced(valid, "data/b.pak", "/b.pak")},
        {"empty name", replaced(valid, " data/b.pak", " ")},
        {"the updater's own file", replaced(valid, "data/b.pak", "update.dat")},
        {"names out of order", replaced(valid, "a.pak", "z.pak")},
        {"name repeated", replaced(valid, "data/b.pak", "a.pak")},
        {"end line counts wrong", replaced(valid, "end 2 4", "end 2 5")},
        {"bytes after the end line", valid + "file 5 ffffffff 1 c\n"},
        {"CR before LF", replaced(valid, "end 2 4\n", "end 2 4\r\n")},
        {"unknown line", replaced(valid, "end 2 4", "comment\nend 2 4")},
        {"two spaces", replaced(valid, "file 5 ffffffff", "file 5  ffffffff")},
        {"chunk count no file of this size can have",
         replaced(valid, "file 5 ffffffff 1 data/b.pak", "file 5 ffffffff 2 data/b.pak")},
    };
    for (const Case& c : cases) {
        ChunkIndex index;
        // A stale entry shows that a refusal empties the index rather than leaving it as it was.
        index.files["stale"] = ChunkedFile{};
        std::string error;
        EXPECT_FALSE(read(c.text, index, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_TRUE(index.files.empty()) << c.what;
    }
}

TEST_F(ChunkIndexFile, AMillionEntriesAreRefusedWithinTheLimits) {
    const std::string header = "quorvel-chunks 2\n"
                               "chunker gear min 16384 average 65536 max 262144 seed 51756f7276656c31 masks 18 14\n";
    {
        // 10^6 well-formed entries, each a file of one chunk.
        FileHandle file(std::fopen(path().c_str(), "wb"));
        ASSERT_TRUE(file);
        std::fputs(header.c_str(), file.get());
        const std::string chunkLine = "chunk " + kNameA + " 0 5 2 13\n";
        // Each entry is a 5-byte file with one chunk, valid on its own, so only the limits can
        // refuse. At 27 + 80 = 107 bytes per entry, the file is about 107 MB.
        for (int i = 0; i < 1'000'000; ++i) {
            // Zero-padded numbers keep the names in order.
            std::fprintf(file.get(), "file 5 00000000 1 f%07d\n%s", i, chunkLine.c_str());
        }
        std::fputs("end 1000000 1000000\n", file.get());
        ASSERT_TRUE(closeFile(file));
    }
    struct Case {
        const char* what;
        ChunkIndexLimits limits;
        const char* error;
    };
    // Each limit set raises two limits and leaves the third tight, so the expected message shows
    // which one tripped. manyFiles keeps maxFiles at its default, manyChunks keeps maxChunksTotal
    // at its default, and fewBytes lowers maxIndexBytes to 1 MiB.
    ChunkIndexLimits manyFiles;
    manyFiles.maxIndexBytes = 1ull << 40;
    manyFiles.maxChunksTotal = 2'000'000;
    ChunkIndexLimits manyChunks;
    manyChunks.maxIndexBytes = 1ull << 40;
    manyChunks.maxFiles = 2'000'000;
    ChunkIndexLimits fewBytes;
    fewBytes.maxFiles = 2'000'000;
    fewBytes.maxChunksTotal = 2'000'000;
    fewBytes.maxIndexBytes = 1 << 20;
    const std::vector<Case> cases = {
        {"default limits", ChunkIndexLimits(), "files"},
        {"files beyond maxFiles", manyFiles, "files"},
        {"chunks beyond maxChunksTotal", manyChunks, "too many chunks"},
        {"bytes beyond maxIndexBytes", fewBytes, "larger than"},
    };
    for (const Case& c : cases) {
        ChunkIndex index;
        std::string error;
        EXPECT_FALSE(readChunkIndex(path(), c.limits, index, error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(index.files.empty()) << c.what;
    }

    // One file claiming 10^6 chunks is refused before anything is reserved.
    ChunkIndex index;
    std::string error;
    // 16384000000 is 10^6 chunks of the 16384 minimum, so the count fits the size. With only one
    // chunk line present, the refusal must come from the count itself, before the missing chunk
    // lines are reached.
    EXPECT_FALSE(read(header + "file 16384000000 00000000 1000000 huge.pak\nchunk " + kNameA + " 0 16384 2 13\n", index,
                      error));
    EXPECT_NE(error.find("too many chunks"), std::string::npos) << error;
}

TEST_F(ChunkIndexFile, WriterRefusesAnEntryTheReaderWouldRefuse) {
    ChunkIndex index;
    ChunkedFile& file = index.files["a.pak"];
    file.size = 100;
    // One 90-byte chunk in a 100-byte file leaves the lengths short, and the error names the file.
    file.chunks.push_back(IndexedChunk{{}, 0, 90, 2, 20});
    std::string error;
    EXPECT_FALSE(writeChunkIndex(index, path(), error));
    EXPECT_NE(error.find("a.pak"), std::string::npos) << error;
    index.files.clear();
    // Here the chunk covers all 100 bytes, so only the name "../x" can cause the refusal.
    index.files["../x"] = ChunkedFile{100, 0, {IndexedChunk{{}, 0, 100, 2, 20}}};
    EXPECT_FALSE(writeChunkIndex(index, path(), error));
}
