/*
 * Tests the zstd-based binary delta in four areas. It checks makeBinaryDelta against a base and
 * applyBinaryDelta back again, with size bounds showing that matches were found in the base. It
 * checks the window log chosen for a pair of sizes, and the refusals together with their error
 * texts. Output goes into a buffer sized by the caller to the length it expects; one test shrinks
 * that buffer to prove nothing is written past it. Inputs come from noise(), which does not
 * compress, so any delta much smaller than its target must have reused the base.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <zstd.h>

#include "format/binary_delta.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Incompressible bytes, the same every run, so a delta's size shows only
// what it shares with its base.
Bytes noise(std::size_t size, std::uint64_t seed) {
    Bytes bytes(size);
    std::uint64_t state = seed;
    for (unsigned char& byte : bytes) {
        // A 64-bit linear congruential step. Only the top byte is kept, because the low bits of
        // such a generator repeat with short periods.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        byte = static_cast<unsigned char>(state >> 56);
    }
    return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

Bytes madeDelta(const Bytes& base, const Bytes& target) {
    Bytes delta;
    std::string error;
    // EXPECT rather than ASSERT lets a failed make report its error and still return the empty
    // delta, so the case fails again at apply, under its trace.
    EXPECT_TRUE(makeBinaryDelta(base, target, binaryDelta::kDefaultLevel, delta, error)) << error;
    return delta;
}

bool applied(const Bytes& base, const Bytes& delta, Bytes& output, std::string& error) {
    return applyBinaryDelta(base, delta, output, error);
}

// 400 KiB, that is 409600 bytes, shared by every test.
const Bytes kBase = noise(400 * 1024, 1);

struct RoundTrip {
    const char* what;
    Bytes base;
    Bytes target;
    // The delta is at most this many bytes: what the new version does not
    // share with its base, plus frame overhead.
    std::size_t maxDelta;
};

TEST(BinaryDelta, RebuildsTheNewVersionFromItsBase) {
    Bytes patched = kBase;
    for (std::size_t at : {1000u, 150000u, 399000u}) patched[at] ^= 0x5a;
    const Bytes fresh = noise(3000, 2);
    // Bounds follow what is new. The insertion adds 3000 fresh bytes, so 3400 allows 400 bytes of
    // overhead. A new file with no base must carry its 3000 bytes whole. The swapped halves are
    // 204800 bytes each, together exactly kBase.
    const RoundTrip cases[] = {
        {"three bytes changed", kBase, patched, 400},
        {"an insertion in the middle", kBase,
         joined({slice(kBase, 0, 200000), fresh, slice(kBase, 200000, kBase.size() - 200000)}), 3400},
        {"a cut at the start", kBase, slice(kBase, 50000, kBase.size() - 50000), 300},
        // Long-distance matching: each half found a whole half file away.
        {"halves swapped", kBase,
         joined({slice(kBase, 200 * 1024, 200 * 1024), slice(kBase, 0, 200 * 1024)}), 400},
        {"the same bytes", kBase, kBase, 300},
        {"no base: a new file", {}, fresh, 3100},
        {"an emptied file", kBase, {}, 100},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes delta = madeDelta(c.base, c.target);
        EXPECT_LE(delta.size(), c.maxDelta);
        // The output buffer is sized to the target, because its length is the size the delta must
        // make.
        Bytes output(c.target.size());
        std::string error;
        ASSERT_TRUE(applied(c.base, delta, output, error)) << error;
        EXPECT_EQ(output, c.target);
    }
}

TEST(BinaryDelta, WindowHoldsBothFilesUpToTheLimit) {
    // The log is the smallest power of two that holds base plus target, raised to kMinWindowLog.
    // For example, 4096+1 bytes need 2^13, 2^20-1 bytes fit in 2^20, and 2^20+7 bytes need 2^21. A
    // file over kMaxFileSize on either side gives 0.
    EXPECT_EQ(deltaWindowLog(0, 0), binaryDelta::kMinWindowLog);
    EXPECT_EQ(deltaWindowLog(100, 900), binaryDelta::kMinWindowLog);
    EXPECT_EQ(deltaWindowLog(4096, 1), 13);
    EXPECT_EQ(deltaWindowLog(1u << 19, (1u << 19) - 1), 20);
    EXPECT_EQ(deltaWindowLog(1u << 20, 7), 21);
    EXPECT_EQ(deltaWindowLog(binaryDelta::kMaxFileSize, binaryDelta::kMaxFileSize), binaryDelta::kMaxWindowLog);
    EXPECT_EQ(deltaWindowLog(binaryDelta::kMaxFileSize + 1, 0), 0);
    EXPECT_EQ(deltaWindowLog(0, binaryDelta::kMaxFileSize + 1), 0);
}

TEST(BinaryDelta, RefusesAnotherBase) {
    Bytes target = kBase;
    target[123456] ^= 1;
    const Bytes delta = madeDelta(kBase, target);

    Bytes oneByteOff = kBase;
    oneByteOff[300000] ^= 0x80;
    Bytes oneByteMore = kBase;
    oneByteMore.push_back(0);
    // Dropping the last byte moves every base byte one place nearer the output, so copies reach
    // the wrong bytes and the output check refuses. The next test drops the first byte instead,
    // which keeps every distance, and that base is accepted.
    const struct {
        const char* what;
        Bytes base;
    } cases[] = {
        {"one byte differs", oneByteOff},
        {"one byte longer", oneByteMore},
        {"one byte shorter", slice(kBase, 0, kBase.size() - 1)},
        {"another file", noise(kBase.size(), 3)},
        {"no base", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes output(target.size());
        std::string error;
        EXPECT_FALSE(applied(c.base, delta, output, error));
        // Every refusal must come with an error text.
        EXPECT_FALSE(error.empty());
    }
}

// Matches reach back by distance from the output, so a base shifted by
// one byte rebuilds the same bytes: the output is checked, the base is
// the caller's to check.
TEST(BinaryDelta, ChecksTheOutputNotTheBase) {
    Bytes target = kBase;
    target[123456] ^= 1;
    const Bytes delta = madeDelta(kBase, target);
    Bytes output(target.size());
    std::string error;
    // The base without its first byte: every distance from the output still lands on the same
    // byte.
    ASSERT_TRUE(applied(slice(kBase, 1, kBase.size() - 1), delta, output, error)) << error;
    EXPECT_EQ(output, target);
}

TEST(BinaryDelta, RefusesACutOffOrLengthenedDelta) {
    Bytes target = kBase;
    target[5] ^= 1;
    const Bytes delta = madeDelta(kBase, target);
    // Over 20 bytes, the half cut and the checksum-less cut both stay longer than the four-byte
    // magic-only cut.
    ASSERT_GT(delta.size(), 20u);
    // The second frame makes the trailing count equal to the delta's own length, so for that case
    // only the shared wording is matched.
    const struct {
        const char* what;
        Bytes delta;
        const char* expected;
    } cases[] = {
        {"nothing", {}, "the delta is not a zstd frame"},
        {"the magic number only", slice(delta, 0, 4), "the delta ends inside its frame header"},
        {"half", slice(delta, 0, delta.size() / 2), "the delta ends early"},
        {"without its checksum", slice(delta, 0, delta.size() - 4), "the delta ends early"},
        {"a byte after it", joined({delta, Bytes{0}}), "the delta has 1 bytes after its frame"},
        {"two frames", joined({delta, delta}), "bytes after its frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes output(target.size());
        std::string error;
        EXPECT_FALSE(applied(kBase, c.delta, output, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

// A frame compressed by hand, with the header flags given.
Bytes plainFrame(const Bytes& bytes, bool contentSize, bool checksum) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    EXPECT_NE(context, nullptr);
    // Both flags are set explicitly, because each refused case drops exactly one of them.
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, contentSize ? 1 : 0)));
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0)));
    // ZSTD_compressBound is the worst case. The frame is then cut to what ZSTD_compress2 actually
    // wrote.
    Bytes frame(ZSTD_compressBound(bytes.size()));
    const std::size_t written = ZSTD_compress2(context, frame.data(), frame.size(), bytes.data(), bytes.size());
    ZSTD_freeCCtx(context);
    EXPECT_FALSE(ZSTD_isError(written));
    frame.resize(written);
    return frame;
}

TEST(BinaryDelta, RefusesFramesItDoesNotMake) {
    const Bytes bytes = noise(5000, 4);
    const struct {
        const char* what;
        Bytes delta;
        const char* expected;
    } cases[] = {
        {"no content size", plainFrame(bytes, false, true), "the delta does not say how many bytes it makes"},
        {"no checksum", plainFrame(bytes, true, false), "no checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes output(bytes.size());
        std::string error;
        EXPECT_FALSE(applied({}, c.delta, output, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    Bytes output(bytes.size());
    std::string error;
    // With both flags set, a plain frame and an empty base are accepted, so the refusals above
    // come from the missing flags alone.
    ASSERT_TRUE(applied({}, plainFrame(bytes, true, true), output, error)) << error;
    EXPECT_EQ(output, bytes);
}

TEST(BinaryDelta, WritesNoMoreThanTheListedSize) {
    Bytes target = kBase;
    // A 300000-byte prefix of the base, which the base covers fully.
    target.resize(300000);
    Bytes delta = madeDelta(kBase, target);

    // One byte shorter than the target: refused on size, with both counts named.
    Bytes output(target.size() - 1);
    std::string error;
    EXPECT_FALSE(applied(kBase, delta, output, error));
    EXPECT_EQ(error, "the delta makes 300000 bytes, the entry lists 299999");

    // A delta that lies in its header: it claims 1000 bytes fewer than it
    // makes. Its frame content size is the 4-byte field ending the header
    // (no window byte in a single-segment frame, no dictionary id).
    const unsigned char descriptor = delta[4];
    // In the zstd frame format, the descriptor's top two bits give the width of the content size
    // field, 2 meaning 4 bytes. Bit 0x20 marks a single segment, which has no window byte, so the
    // field occupies bytes 5 to 8.
    ASSERT_EQ(descriptor >> 6, 2) << "a 4-byte content size field";
    ASSERT_TRUE(descriptor & 0x20) << "single segment";
    const std::uint32_t claimed = static_cast<std::uint32_t>(target.size() - 1000);
    // Written little-endian: 299000 bytes claimed against the 300000 the frame makes.
    for (int i = 0; i < 4; ++i) delta[5 + i] = static_cast<unsigned char>(claimed >> (8 * i));

    const std::size_t guard = 4096;
    // The buffer runs 4096 bytes past the claim, all set to 0xee. The span passed in covers only
    // the claimed 299000, so any changed 0xee beyond it would mean a write outside the span.
    Bytes guarded(claimed + guard, 0xee);
    const std::span<unsigned char> capped(guarded.data(), claimed);
    EXPECT_FALSE(applyBinaryDelta(kBase, delta, capped, error));
    EXPECT_FALSE(error.empty());
    for (std::size_t i = claimed; i < guarded.size(); ++i) ASSERT_EQ(guarded[i], 0xee) << "written at " << i;
}

}  // namespace
