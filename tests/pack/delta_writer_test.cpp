// The deltas of one changed file, staged by the publisher and applied back
// as the updater applies them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <thread>

#include "base/checksum.h"
#include "format/binary_delta.h"
#include "format/delta_index.h"
#include "pack/delta_writer.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

// The same identity as the publisher records it: the byte count, the CRC and the SHA-256 text of
// one set of bytes.
FileVersion versionOf(const std::string& bytes) { return {bytes.size(), crcOf(bytes), sha256Text(bytes)}; }

// Files under a temporary directory, plus one DeltaBudget of kPerJob that every FileDeltas in a
// test draws from.
class DeltaWriter : public ::testing::Test {
protected:
    // Writes the bytes under the name in the temporary directory and returns that path as text.
    std::string put(const std::string& name, const std::string& bytes) {
        writeFileBytes(dir_ / name, bytes);
        return (dir_ / name).string();
    }
    // Where stage writes the delta frames, one after another.
    std::string staged() const { return (dir_ / "frames").string(); }
    // The target is always written as "new". usefulBelow is the size a delta must stay under to be
    // kept; the cap of 20 bytes below keeps none.
    pack::DeltaTarget targetOf(const std::string& bytes, std::uint64_t usefulBelow, int level) {
        return {put("new", bytes), versionOf(bytes), usefulBelow, level};
    }

    TempDir dir_;
    pack::DeltaBudget budget_{pack::DeltaBudget::kPerJob};
};

TEST_F(DeltaWriter, WritesOneFrameForEachDistinctUsefulBase) {
    const std::string oldest = pseudoRandomBytes(200000, 1);
    std::string previous = oldest;
    // previous differs from oldest in 5000 bytes at offset 1000; fresh then differs from previous
    // by one bit at 150000.
    previous.replace(1000, 5000, pseudoRandomBytes(5000, 3));
    std::string fresh = previous;
    fresh[150000] ^= 1;
    const std::string unrelated = pseudoRandomBytes(200000, 5);

    pack::FileDeltas deltas(budget_);
    std::string error;
    // Cap of half the new size, 100000 bytes: a delta against the unrelated 200000 random bytes
    // would be about its full size, so it is dropped.
    ASSERT_TRUE(deltas.open(targetOf(fresh, fresh.size() / 2, binaryDelta::kDefaultLevel), error)) << error;
    // Bases are offered in this order with previous twice. The expected output keeps the
    // first-seen order of what is left: previous, then oldest.
    const std::initializer_list<const std::string*> offered = {&previous, &previous, &fresh, &oldest, &unrelated};
    for (const std::string* base : offered) {
        ASSERT_TRUE(deltas.addBase(*base, versionOf(*base), error)) << error;
    }
    DeltaFile entry;
    ASSERT_TRUE(deltas.stage(staged(), entry, error)) << error;

    EXPECT_EQ(entry.target, versionOf(fresh));
    ASSERT_EQ(entry.deltas.size(), 2u) << "the repeated base, the new version itself and the unrelated file left out";
    EXPECT_EQ(entry.deltas[0].base, versionOf(previous));
    EXPECT_EQ(entry.deltas[1].base, versionOf(oldest));
    // The delta file name is set by the publisher later; stage leaves it empty.
    EXPECT_TRUE(entry.deltaFile.empty()) << "named only once the release's delta file holds it";
    // checkDeltaFile needs a 64-character name as a release would give, so one is set before the
    // entry is validated.
    entry.deltaFile = std::string(64, 'e');
    EXPECT_TRUE(checkDeltaFile(entry, DeltaIndexLimits(), error)) << error;

    const std::string frames = readFileBytes(staged());
    // The frames lie end to end, so the staged file ends exactly where the last listed frame ends.
    EXPECT_EQ(frames.size(), entry.deltas[1].offset + entry.deltas[1].length);
    const std::string* bases[] = {&previous, &oldest};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const IndexedDelta& delta = entry.deltas[i];
        const std::string frame = frames.substr(delta.offset, delta.length);
        EXPECT_EQ(sha256Text(frame), delta.sha256);
        // The output buffer is sized to the target's listed size, because applyBinaryDelta writes
        // into a span of fixed length.
        std::string rebuilt(entry.target.size, '\0');
        const std::span<unsigned char> output = writableByteSpan(rebuilt);
        ASSERT_TRUE(applyBinaryDelta(byteSpan(*bases[i]), byteSpan(frame), output, error)) << error;
        EXPECT_EQ(rebuilt, fresh);
    }
    // A one-bit change needs a smaller delta than the 5000 replaced bytes plus that bit.
    EXPECT_LT(entry.deltas[0].length, entry.deltas[1].length);
}

// The thread's zstd context is reused: a large delta, then a small one
// against another base, then one that stops at its cap, then the first
// again, each as a fresh context makes it.
TEST_F(DeltaWriter, ReusedContextMakesWhatAFreshOneMakes) {
    // A 3,000,000-byte base with 1000 bytes replaced at 2,000,000, and a 30,000-byte base with one
    // bit flipped.
    const std::string large = pseudoRandomBytes(3000000, 11);
    std::string largeNew = large;
    largeNew.replace(2000000, 1000, pseudoRandomBytes(1000, 12));
    const std::string small = pseudoRandomBytes(30000, 13);
    std::string smallNew = small;
    smallNew[100] ^= 1;
    struct Case {
        const std::string* base;
        const std::string* target;
        std::uint64_t usefulBelow;
        bool kept;
    };
    // The order matters: large, then small against another base, then large capped at 20 bytes so
    // nothing is kept, then large again. Leftover context state from any earlier case would show
    // as different bytes.
    const Case cases[] = {{&large, &largeNew, largeNew.size(), true},
                          {&small, &smallNew, smallNew.size(), true},
                          {&large, &largeNew, 20, false},
                          {&large, &largeNew, largeNew.size(), true}};
    std::string error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target->size());
        pack::FileDeltas deltas(budget_);
        // Level 16 here and in makeBinaryDelta below, so both deltas are made with the same
        // setting.
        ASSERT_TRUE(deltas.open(targetOf(*c.target, c.usefulBelow, 16), error)) << error;
        ASSERT_TRUE(deltas.addBase(*c.base, versionOf(*c.base), error)) << error;
        DeltaFile entry;
        // Each case removes the previous frames, so what is read back is only this case's output.
        std::filesystem::remove(staged());
        ASSERT_TRUE(deltas.stage(staged(), entry, error)) << error;
        ASSERT_EQ(entry.deltas.size(), c.kept ? 1u : 0u);
        if (!c.kept) continue;
        std::vector<unsigned char> fresh;
        ASSERT_TRUE(makeBinaryDelta(byteSpan(*c.base), byteSpan(*c.target), 16, fresh, error)) << error;
        const std::string frames = readFileBytes(staged());
        EXPECT_EQ(frames, std::string(fresh.begin(), fresh.end()));
    }
}

// The unrelated base's delta cannot get under the 40000-byte cap. The base equal to the target is
// left out as in the first test. So nothing is kept.
TEST_F(DeltaWriter, WritesNothingWhenNoDeltaPays) {
    const std::string fresh = pseudoRandomBytes(50000, 7);
    const std::string unrelated = pseudoRandomBytes(50000, 9);
    pack::FileDeltas deltas(budget_);
    std::string error;
    ASSERT_TRUE(deltas.open(targetOf(fresh, 40000, 3), error)) << error;
    ASSERT_TRUE(deltas.addBase(unrelated, versionOf(unrelated), error)) << error;
    ASSERT_TRUE(deltas.addBase(fresh, versionOf(fresh), error)) << error;
    DeltaFile entry;
    ASSERT_TRUE(deltas.stage(staged(), entry, error)) << error;
    EXPECT_TRUE(entry.deltas.empty());
    // When no delta is kept, stage creates no frames file at all.
    EXPECT_FALSE(fs::exists(staged()));
}

TEST_F(DeltaWriter, RefusesANewVersionThatIsMissingOrChanged) {
    pack::FileDeltas deltas(budget_);
    std::string error;
    // open reads the target file and compares it with the listed version, so an absent file fails
    // with its name and "does not read".
    EXPECT_FALSE(deltas.open({(dir_ / "missing").string(), versionOf("x"), 100, 3}, error));
    EXPECT_NE(error.find("missing: does not read"), std::string::npos) << error;
    pack::DeltaTarget changed = targetOf("new bytes", 100, 3);
    // "new bytez" has the same nine bytes' length as "new bytes", so the difference is caught by
    // content, not by size.
    put("new", "new bytez");
    EXPECT_FALSE(deltas.open(changed, error));
    EXPECT_NE(error.find("changed while the release was packed"), std::string::npos) << error;
}

}  // namespace

namespace {

// A worker waits while its file does not fit beside the others', and a file
// larger than the whole budget still runs once it is alone.
TEST(DeltaBudget, HoldsWhatFitsAndLetsTheLargestRunAlone) {
    // A budget of 100: 60 plus 40 fills it exactly, so even one more unit is refused.
    pack::DeltaBudget budget(100);
    EXPECT_TRUE(budget.tryTake(60));
    EXPECT_TRUE(budget.tryTake(40));
    EXPECT_FALSE(budget.tryTake(1));
    std::atomic<bool> taken{false};
    // take blocks, unlike tryTake, until there is room; the flag is atomic because the thread
    // writes it and the test reads it.
    std::thread waiting([&] {
        budget.take(30);
        taken = true;
    });
    // Returning 40 leaves 40 free, enough for 30, which wakes the waiting take.
    budget.giveBack(40);
    // Joining before the check makes sure the thread finished its take.
    waiting.join();
    EXPECT_TRUE(taken);
    budget.giveBack(60);
    budget.giveBack(30);
    // With everything returned the budget is empty, and a request of 500, larger than the whole
    // 100, is granted because nothing else holds any.
    EXPECT_TRUE(budget.tryTake(500)) << "alone, a file may need more than the budget";
    // While that oversized take holds, nothing else is let in.
    EXPECT_FALSE(budget.tryTake(1));
}

}  // namespace
