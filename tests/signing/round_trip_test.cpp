// The publisher's round trip: a release tree packed by quorvel-pack, the
// update directory served by nginx exactly as the packer left it, and an
// empty folder updated by the console program until it holds the release
// byte for byte. Signed with the signed updater, unsigned with the plain
// one, and the plain one on the signed directory (it ignores the extras).

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "signed_update.h"
#include "support/game_files.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

// Nested folders, empty files, a file over 10 MB, and names that are odd
// but legal: spaces, URL delimiters, UTF-8 and bytes that are not UTF-8.
FileTree releaseTree() {
    std::string big = pseudoRandomBytes(6 * 1024 * 1024, 11);
    big += repeated("terrain chunk 0042 grass stone water\n", 5 * 1024 * 1024 / 37);
    big += "end";
    return {
        {"readme.txt", "Quorvel\nRead me first.\n"},
        {"empty.cfg", ""},
        {"data/empty/nothing.dat", ""},
        {"data/levels/forest/deep/level one.map", repeated("tile 12 34 grass\n", 3000)},
        {"data/big/world.pak", big},
        {"d\xC3\xBCrer \xC3\xB1" "ame/caf\xC3\xA9 men\xC3\xBC.txt", "UTF-8 in folder and file names"},
        {"raw\xE9\xFF.bin", "bytes that are no UTF-8 in the name"},
        {"odd names/100% sure #1 & co+more (final) [v2] ~ok!.txt", "URL delimiters in the name"},
        {"version.dat", appendBytesForCrc("version 2.0.0\n", 0x80000001u)},
    };
}

class PublisherRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        openForServer(served_.path());
        writeTree(release(), release_);
        NginxOptions options;
        options.root = served_.path();
        server_ = std::make_unique<NginxServer>(options);
    }

    fs::path release() const { return work_ / "release"; }

    // Packs the release into the served folder under name; returns its URL.
    std::string publish(const std::string& name, bool sign, std::vector<std::string> arguments = {}) {
        if (sign) {
            arguments.insert(arguments.end(), {"--sign", QUORVEL_TEST_SECRET_KEY});
        }
        arguments.push_back(release().string());
        arguments.push_back((served_ / name).string());
        const ProgramRun packed = runPack(arguments);
        EXPECT_TRUE(packed.status.exitedWith(0)) << packed.status << "\n" << packed.err;
        EXPECT_EQ(fs::exists(served_ / name / "update.dat.sig"), sign);
        EXPECT_EQ(fs::exists(served_ / name / "update.release"), sign);
        return server_->httpsUrl() + name + "/";
    }

    // Updates an empty folder from siteUrl with program and checks that it
    // then holds the release and the fetched working files, nothing else.
    void expectInstalled(const char* program, const std::string& siteUrl, std::vector<std::string> fetched) {
        TempDir game;
        const ProgramRun run = runUpdater(program, game.path(), siteUrl, server_->caFile());
        ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.err;
        EXPECT_EQ(run.err.find("problem:"), std::string::npos) << run.err;

        FileTree installed = readTree(game.path());
        for (const std::string& name : fetched) {
            EXPECT_EQ(installed.erase(name), 1u) << name << " was not fetched";
        }
        ASSERT_EQ(namesOf(installed), namesOf(release_));
        for (const auto& [name, bytes] : release_) {
            const std::string& got = installed[name];
            EXPECT_TRUE(got == bytes) << name << ": " << got.size() << " bytes installed, " << bytes.size()
                                      << " released";
        }
    }

    const FileTree release_ = releaseTree();
    TempDir work_;
    TempDir served_;
    std::unique_ptr<NginxServer> server_;
};

TEST_F(PublisherRoundTrip, SignedDirectoryInstallsWithTheSignedUpdater) {
    const std::string site = publish("signed", true);
    // The signed statement is checked and dropped; the state keeps its number.
    expectInstalled(QUORVEL_SIGNED_UPDATER_PROGRAM, site, {"update.dat"});
}

// A patch of the big file, re-packed and re-signed into the same directory:
// the signed updater takes the chunk list the statement covers and fetches
// chunks (ranges of the packed file), not the file; an index the statement
// does not cover is not used.
TEST_F(PublisherRoundTrip, SignedPatchFetchesChunksOnlyWhenTheIndexIsCovered) {
    const std::string bigName = "data/big/world.pak";
    for (const bool tamperIndex : {false, true}) {
        SCOPED_TRACE(tamperIndex ? "index not covered" : "index covered");
        TempDir game;
        // Without deltas, which would be fewer bytes than the chunks.
        const std::vector<std::string> byChunks = {"--delta-depth", "0"};
        std::string site = publish("patched", true, byChunks);
        ProgramRun run = runUpdater(QUORVEL_SIGNED_UPDATER_PROGRAM, game.path(), site, server_->caFile());
        ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.err;

        FileTree patched = release_;
        patched[bigName].replace(3 * 1024 * 1024, 4096, pseudoRandomBytes(4096, 12));
        writeTree(release(), patched);
        site = publish("patched", true, byChunks);
        if (tamperIndex) {
            std::ofstream(served_.path() / "patched" / "update.idx", std::ios::app) << "\n";
        }
        const std::size_t before = server_->accessLog().size();
        run = runUpdater(QUORVEL_SIGNED_UPDATER_PROGRAM, game.path(), site, server_->caFile());
        ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.err;

        std::size_t chunkRequests = 0;
        bool wholeFetched = false;
        const std::vector<AccessLogEntry> log = server_->accessLog();
        for (std::size_t i = before; i < log.size(); ++i) {
            const bool big = log[i].path == "/patched/data/big/world.pak";
            chunkRequests += big && !log[i].range.empty();
            wholeFetched = wholeFetched || (big && log[i].range.empty());
        }
        EXPECT_EQ(wholeFetched, tamperIndex);
        EXPECT_EQ(chunkRequests > 0, !tamperIndex);
        const FileTree installed = readTree(game.path());
        EXPECT_TRUE(installed.at(bigName) == patched[bigName]) << "the patched file differs";
        std::string logText;
        for (const auto& [name, bytes] : installed) {
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
                logText += bytes;
            }
        }
        EXPECT_EQ(logText.find("Chunk index not covered by the signature") != std::string::npos, tamperIndex)
            << logText;
        writeTree(release(), release_);
        fs::remove_all(served_.path() / "patched");
    }
}

// A small file patched, packed with deltas and signed: the signed updater
// rebuilds it from the delta the covered update.delta lists (one range of
// its delta file, not the file); a delta index the statement does not
// cover is not used, and the file comes whole.
TEST_F(PublisherRoundTrip, SignedPatchUsesDeltasOnlyWhenTheDeltaIndexIsCovered) {
    const std::string mapName = "data/levels/forest/deep/level one.map";
    const fs::path bases = work_ / "bases";
    const auto packWithDeltas = [&] {
        const ProgramRun packed = runPack({"--sign", QUORVEL_TEST_SECRET_KEY, "--delta-depth", "1", "--delta-bases",
                                           bases.string(), release().string(), (served_ / "deltas").string()});
        EXPECT_TRUE(packed.status.exitedWith(0)) << packed.status << "\n" << packed.err;
    };
    for (const bool tamperIndex : {false, true}) {
        SCOPED_TRACE(tamperIndex ? "delta index not covered" : "delta index covered");
        TempDir game;
        packWithDeltas();
        const std::string site = server_->httpsUrl() + "deltas/";
        ProgramRun run = runUpdater(QUORVEL_SIGNED_UPDATER_PROGRAM, game.path(), site, server_->caFile());
        ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.err;

        FileTree patched = release_;
        patched[mapName].replace(20000, 16, "tile 99 99 lava\n");
        writeTree(release(), patched);
        packWithDeltas();
        ASSERT_TRUE(fs::exists(served_.path() / "deltas" / "update.delta"));
        if (tamperIndex) {
            std::ofstream(served_.path() / "deltas" / "update.delta", std::ios::app) << "\n";
        }
        const std::size_t before = server_->accessLog().size();
        run = runUpdater(QUORVEL_SIGNED_UPDATER_PROGRAM, game.path(), site, server_->caFile());
        ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.err;

        std::size_t deltaRequests = 0;
        bool wholeFetched = false;
        const std::vector<AccessLogEntry> log = server_->accessLog();
        for (std::size_t i = before; i < log.size(); ++i) {
            deltaRequests += log[i].path.rfind("/deltas/update.deltas/", 0) == 0 ? 1 : 0;
            wholeFetched = wholeFetched || log[i].path == "/deltas/data/levels/forest/deep/level%20one.map";
        }
        EXPECT_EQ(wholeFetched, tamperIndex);
        EXPECT_EQ(deltaRequests, tamperIndex ? 0u : 1u);
        EXPECT_TRUE(readTree(game.path()).at(mapName) == patched[mapName]) << "the patched file differs";
        const std::vector<std::string> messages = logMessages(game.path());
        EXPECT_EQ(std::count(messages.begin(), messages.end(),
                             "Delta index not covered by the signature, files fetched by chunks or whole"),
                  tamperIndex ? 1 : 0)
            << ::testing::PrintToString(messages);
        writeTree(release(), release_);
        fs::remove_all(served_.path() / "deltas");
        fs::remove_all(bases);
    }
}

// A file changed keeping its length and CRC-32 (a few lines of code forge
// a CRC): a normal start keeps it, as it always has; the keyed build's full
// check compares the signed SHA-256 and fetches the file again.
TEST_F(PublisherRoundTrip, SignedFullCheckFindsAFileForgedWithItsLengthAndCrc) {
    const std::string site = publish("signed", true);
    TempDir game;
    const ProgramRun installed = runUpdater(QUORVEL_SIGNED_UPDATER_PROGRAM, game.path(), site, server_->caFile());
    ASSERT_TRUE(installed.status.exitedWith(0)) << installed.status << "\n" << installed.err;
    const std::string target = "data/levels/forest/deep/level one.map";
    const std::string& original = release_.at(target);
    std::string prefix = original.substr(0, original.size() - 4);
    prefix[10] ^= 0x55;
    const std::string forged = appendBytesForCrc(prefix, crcOf(original));
    ASSERT_EQ(crcOf(forged), crcOf(original));
    writeFileBytes(game / target, forged);

    const ProgramRun normal = runUpdater(QUORVEL_SIGNED_UPDATER_PROGRAM, game.path(), site, server_->caFile());
    ASSERT_TRUE(normal.status.exitedWith(0)) << normal.status << "\n" << normal.err;
    EXPECT_EQ(readFileBytes(game / target), forged);

    const ProgramRun verify =
        runUpdater(QUORVEL_SIGNED_UPDATER_PROGRAM, game.path(), site, server_->caFile(), {}, {"--verify"});
    ASSERT_TRUE(verify.status.exitedWith(0)) << verify.status << "\n" << verify.err;
    EXPECT_TRUE(readFileBytes(game / target) == original) << "the forged file survived --verify";
}

TEST_F(PublisherRoundTrip, UnsignedDirectoryInstallsWithThePlainUpdater) {
    const std::string site = publish("plain", false);
    expectInstalled(QUORVEL_UPDATER_PROGRAM, site, {"update.dat"});
}

TEST_F(PublisherRoundTrip, PlainUpdaterIgnoresTheSignatureAndHashes) {
    const std::string site = publish("signed", true);
    expectInstalled(QUORVEL_UPDATER_PROGRAM, site, {"update.dat"});
}

}  // namespace
