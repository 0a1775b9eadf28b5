// rebuildFromDelta on both of its roads (small files through buffers, large
// ones mapped): what it makes, and each refusal, one case after another on
// the same thread so a kept decoder or buffer carries nothing over.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/checksum.h"
#include "chunks/delta_entry.h"
#include "format/binary_delta.h"
#include "support/temp_dir.h"

namespace {

std::string noise(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    std::uint64_t state = seed;
    for (char& byte : bytes) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        byte = static_cast<char>(state >> 56);
    }
    return bytes;
}

std::string sha256Of(const std::string& bytes) { return sha256Text(bytes); }

enum class Fault { None, BaseGrew, BaseChanged, DeltaNotListed, OtherBase };

struct RebuildCase {
    const char* what;
    std::size_t size;  // of the base and of the new version
    Fault fault;
    const char* error;  // part of the refusal, when there is one
};

const RebuildCase kCases[] = {
    {"small file rebuilt", 64 * 1024, Fault::None, ""},
    {"large file rebuilt", kInMemoryRebuildBytes + 4096, Fault::None, ""},
    {"empty new version", 0, Fault::None, ""},
    {"small, installed copy grew", 64 * 1024, Fault::BaseGrew, "the installed copy changed"},
    {"large, installed copy grew", kInMemoryRebuildBytes + 4096, Fault::BaseGrew, "changed since it was checked"},
    // Same length, one byte changed since the pass checked it.
    {"small, installed copy changed", 64 * 1024, Fault::BaseChanged, "the installed copy changed"},
    {"large, installed copy changed", kInMemoryRebuildBytes + 4096, Fault::BaseChanged,
     "the installed copy changed"},
    {"small, delta not the listed one", 64 * 1024, Fault::DeltaNotListed, "not those the delta index lists"},
    {"large, delta not the listed one", kInMemoryRebuildBytes + 4096, Fault::DeltaNotListed,
     "not those the delta index lists"},
    {"small, made from another base", 64 * 1024, Fault::OtherBase, "another base"},
    {"small rebuilt after a refusal", 32 * 1024, Fault::None, ""},
};

TEST(DeltaEntry, RebuildsSmallAndLargeFilesAndRefusesWhatIsNotListed) {
    TempDir dir;
    std::uint64_t seed = 1;
    for (const RebuildCase& entry : kCases) {
        SCOPED_TRACE(entry.what);
        const std::string base = noise(entry.size, seed++);
        // Another base: the delta reaches into bytes the installed copy lacks.
        const std::string madeFrom = entry.fault == Fault::OtherBase ? noise(entry.size, seed++) : base;
        std::string target = madeFrom;
        if (!target.empty()) target.replace(target.size() / 2, 100, noise(100, seed++));
        std::vector<unsigned char> delta;
        std::string error;
        ASSERT_TRUE(makeBinaryDelta(byteSpan(madeFrom), byteSpan(target), 3, delta, error)) << error;
        const std::string deltaBytes(delta.begin(), delta.end());

        std::string installed = entry.fault == Fault::BaseGrew ? base + "x" : base;
        if (entry.fault == Fault::BaseChanged) {
            installed[installed.size() / 3] ^= 0x01;
        }
        writeFileBytes(dir / "base", installed);
        writeFileBytes(dir / "delta", deltaBytes);
        DeltaRebuild rebuild;
        rebuild.basePath = (dir / "base").string();
        rebuild.baseSize = base.size();
        rebuild.baseSha256 = sha256Of(base);
        rebuild.deltaPath = (dir / "delta").string();
        rebuild.deltaSha256 = entry.fault == Fault::DeltaNotListed ? sha256Of(deltaBytes + "x") : sha256Of(deltaBytes);
        rebuild.outputPath = (dir / "new").string();
        rebuild.outputSize = target.size();

        error.clear();
        const std::optional<FileChecksum> made = rebuildFromDelta(rebuild, error);
        if (entry.fault != Fault::None) {
            EXPECT_FALSE(made);
            EXPECT_NE(error.find(entry.error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(made) << error;
        EXPECT_EQ(readFileBytes(dir / "new"), target);
        EXPECT_EQ(made->length, target.size());
        EXPECT_EQ(made->sha256, sha256Of(target));
        EXPECT_EQ(made->crc, crc32Update(0, byteSpan(target).data(), target.size()));
    }
}

// Another program cuts the installed copy short while a large rebuild runs
// (at moments spread over its copy, hash and decode): the rebuild of that
// file is refused, or made from the bytes it had, and verified; nothing
// kills the process.
TEST(DeltaEntry, ABaseCutShortDuringALargeRebuildCostsOnlyThatFile) {
    TempDir dir;
    const std::string base = noise(48 * 1024 * 1024, 77);
    std::string target = base;
    target.replace(target.size() / 3, 4096, noise(4096, 78));
    std::vector<unsigned char> delta;
    std::string error;
    ASSERT_TRUE(makeBinaryDelta(byteSpan(base), byteSpan(target), 1, delta, error)) << error;
    writeFileBytes(dir / "delta", std::string(delta.begin(), delta.end()));
    DeltaRebuild rebuild;
    rebuild.basePath = (dir / "base").string();
    rebuild.baseSize = base.size();
    rebuild.baseSha256 = sha256Of(base);
    rebuild.deltaPath = (dir / "delta").string();
    rebuild.deltaSha256 = sha256Of(std::string(delta.begin(), delta.end()));
    rebuild.outputPath = (dir / "new").string();
    rebuild.outputSize = target.size();
    const std::string targetSha = sha256Of(target);

    for (const int delayMs : {0, 1, 3, 10, 30, 60, 120, 250}) {
        SCOPED_TRACE("cut after " + std::to_string(delayMs) + " ms");
        writeFileBytes(dir / "base", base);
        std::thread cutter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            std::error_code ignored;  // refused where the open file cannot be cut (Windows)
            std::filesystem::resize_file(dir / "base", base.size() / 2, ignored);
        });
        error.clear();
        const std::optional<FileChecksum> made = rebuildFromDelta(rebuild, error);
        cutter.join();
        if (made) {
            EXPECT_EQ(made->sha256, targetSha);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
