// quorvel-pack where its output or its input fails under it: stdout that
// cannot take the public key or the --verbose list (/dev/full), a chunk
// store folder whose read fails part way, an exception nobody expected.
// Each ends with a message saying what was lost and a non-zero status,
// never silently and never by a crash.

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/folders.h"
#include "pack/chunk_lists.h"
#include "pack/pack_run.h"
#include "pack_program.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// stdout is /dev/full; only stderr is read back (/dev/full reads as
// endless zeros).
ChildResult packToFullStdout(const std::vector<std::string>& args) {
    ChildOptions options;
    options.arguments.push_back(QUORVEL_PACK_PROGRAM);
    options.arguments.insert(options.arguments.end(), args.begin(), args.end());
    options.stdoutFile = "/dev/full";
    ChildProcess pack(std::move(options));
    ChildResult result;
    result.status = pack.waitOrKill(std::chrono::seconds(120));
    result.stderrText = pack.stderrText();
    return result;
}

TEST(PackOutput, KeygenToAFullStdoutFailsSayingThePublicKeyIsLost) {
    TempDir dir;
    const fs::path key = dir / "a.key";
    const ChildResult result = packToFullStdout({"keygen", key.string()});
    EXPECT_TRUE(result.status.exitedWith(1)) << result.status << "\n" << result.stderrText;
    EXPECT_EQ(result.stderrText,
              "quorvel-pack: the public key could not be written to standard output (No space left on device): "
              "it is lost there, but the secret key written to \"" +
                  key.string() + "\" holds it (its last 64 hex digits)\n");
    EXPECT_TRUE(fs::exists(key));
}

TEST(PackOutput, VerboseListToAFullStdoutFailsAfterWritingTheDirectory) {
    TempDir dir;
    writeFileBytes(dir / "release" / "a.txt", "a file\n");
    const ChildResult result =
        packToFullStdout({"--verbose", "--quiet", (dir / "release").string(), (dir / "out").string()});
    EXPECT_TRUE(result.status.exitedWith(1)) << result.status << "\n" << result.stderrText;
    EXPECT_EQ(result.stderrText,
              "quorvel-pack: the list of files could not be written to standard output (No space left on "
              "device); the update directory was written\n");
    EXPECT_TRUE(fs::exists(dir / "out" / "update.dat"));
}

TEST(PackOutput, AnUnexpectedExceptionIsAnErrorNotACrash) {
    TempDir dir;
    const fs::path errPath = dir / "err";
    FILE* err = std::fopen(errPath.c_str(), "w");
    ASSERT_NE(err, nullptr);
    const int status = pack::runReportingUnexpected([]() -> int { throw std::runtime_error("boom"); }, err);
    const int other = pack::runReportingUnexpected([]() -> int { throw 42; }, err);
    std::fclose(err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(other, 1);
    EXPECT_EQ(readFileBytes(errPath), "quorvel-pack: unexpected error: boom\nquorvel-pack: unexpected error\n");
    EXPECT_EQ(pack::runReportingUnexpected([] { return 3; }, stderr), 3);
}

// The separate chunk store of earlier versions: the walk of one of its
// folders fails after the first chunk, which is removed and the failure
// told; the next prune, with the folder readable again, removes the rest.
TEST(PackOutput, AStoreFolderThatFailsPartWayIsToldAndSkipped) {
    TempDir dir;
    const fs::path folder = dir / "update.chunks" / "ab";
    for (const char last : {'1', '2', '3'}) {
        writeFileBytes(folder / ("ab" + std::string(61, '0') + last), "packed");
    }
    std::vector<std::string> errors;
    failFolderWalksForTests("ab", 1);
    const std::size_t removed = pack::removeLegacyChunkStore(dir.path().string(), errors);
    failFolderWalksForTests("", 0);
    EXPECT_EQ(removed, 1u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front(), "cannot read \"" + folder.string() + "\": Input/output error");

    errors.clear();
    EXPECT_EQ(pack::removeLegacyChunkStore(dir.path().string(), errors), 2u);
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(fs::exists(dir / "update.chunks"));
}

}  // namespace
