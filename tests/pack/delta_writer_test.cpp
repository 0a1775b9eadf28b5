// The deltas of one changed file, staged by the publisher and applied back
// as the updater applies them.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>

#include "base/checksum.h"
#include "format/binary_delta.h"
#include "format/delta_index.h"
#include "pack/delta_writer.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

class DeltaWriter : public ::testing::Test {
protected:
    std::string put(const std::string& name, const std::string& bytes) {
        writeFileBytes(dir_ / name, bytes);
        return (dir_ / name).string();
    }
    std::string staged() const { return (dir_ / "frames").string(); }

    TempDir dir_;
};

TEST_F(DeltaWriter, WritesOneFrameForEachDistinctUsefulBase) {
    const std::string oldest = pseudoRandomBytes(200000, 1);
    std::string previous = oldest;
    previous.replace(1000, 5000, pseudoRandomBytes(5000, 3));
    std::string fresh = previous;
    fresh[150000] ^= 1;

    pack::DeltaRequest request;
    request.newPath = put("new", fresh);
    request.basePaths = {put("previous", previous), put("again", previous), put("same", fresh),
                         put("oldest", oldest), put("unrelated", pseudoRandomBytes(200000, 5))};
    request.usefulBelow = fresh.size() / 2;
    request.level = binaryDelta::kDefaultLevel;

    DeltaFile entry;
    std::string error;
    ASSERT_TRUE(pack::stageFileDeltas(request, staged(), entry, error)) << error;

    EXPECT_EQ(entry.target, (FileVersion{fresh.size(), crcOf(fresh), sha256Text(fresh)}));
    ASSERT_EQ(entry.deltas.size(), 2u) << "the repeated base, the new version itself and the unrelated file left out";
    EXPECT_EQ(entry.deltas[0].base.sha256, sha256Text(previous));
    EXPECT_EQ(entry.deltas[1].base.sha256, sha256Text(oldest));
    EXPECT_TRUE(entry.deltaFile.empty()) << "named only once the release's delta file holds it";
    entry.deltaFile = std::string(64, 'e');
    EXPECT_TRUE(checkDeltaFile(entry, DeltaIndexLimits(), error)) << error;

    const std::string frames = readFileBytes(staged());
    EXPECT_EQ(frames.size(), entry.deltas[1].offset + entry.deltas[1].length);
    const std::string* bases[] = {&previous, &oldest};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const IndexedDelta& delta = entry.deltas[i];
        const std::string frame = frames.substr(delta.offset, delta.length);
        EXPECT_EQ(sha256Text(frame), delta.sha256);
        std::string rebuilt(entry.target.size, '\0');
        const std::span<unsigned char> output = writableByteSpan(rebuilt);
        ASSERT_TRUE(applyBinaryDelta(byteSpan(*bases[i]), byteSpan(frame), output, error)) << error;
        EXPECT_EQ(rebuilt, fresh);
    }
    EXPECT_LT(entry.deltas[0].length, entry.deltas[1].length);
}

TEST_F(DeltaWriter, WritesNothingWhenNoDeltaPays) {
    pack::DeltaRequest request;
    request.newPath = put("new", pseudoRandomBytes(50000, 7));
    request.basePaths = {put("unrelated", pseudoRandomBytes(50000, 9)), request.newPath};
    request.usefulBelow = 40000;
    request.level = 3;
    DeltaFile entry;
    std::string error;
    ASSERT_TRUE(pack::stageFileDeltas(request, staged(), entry, error)) << error;
    EXPECT_TRUE(entry.deltas.empty());
    EXPECT_FALSE(fs::exists(staged()));
}

TEST_F(DeltaWriter, NamesTheFileItCannotRead) {
    pack::DeltaRequest request;
    request.newPath = put("new", "new bytes");
    request.basePaths = {(dir_ / "missing").string()};
    request.usefulBelow = 100;
    request.level = 3;
    DeltaFile entry;
    std::string error;
    EXPECT_FALSE(pack::stageFileDeltas(request, staged(), entry, error));
    EXPECT_NE(error.find("missing: does not read"), std::string::npos) << error;
}

}  // namespace
