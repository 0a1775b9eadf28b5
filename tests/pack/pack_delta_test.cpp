// Deltas written by quorvel-pack run as a child process: four releases
// with --delta-depth 2, each delta applied to its base as an updater would;
// four releases of several files laid out in one delta file each, by how
// far back each base is; the statement covering update.delta, and deltas
// turned off again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/checksum.h"
#include "format/binary_delta.h"
#include "format/delta_index.h"
#include "format/release_statement.h"
#include "pack_program.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

class PackDeltas : public ::testing::Test {
protected:
    fs::path release() const { return dir_ / "release"; }
    fs::path out() const { return dir_ / "out"; }
    fs::path key() const { return dir_ / "publisher.key"; }

    PackOutcome pack(std::vector<std::string> options) {
        options.push_back(release().string());
        options.push_back(out().string());
        return runPackTool(options);
    }

    DeltaIndex readDeltas() {
        DeltaIndex index;
        std::string error;
        EXPECT_TRUE(readDeltaIndex((out() / deltaIndex::kIndexName).string(), DeltaIndexLimits(), index, error))
            << error;
        return index;
    }

    // Each delta of name, applied to the version with its base's SHA-256,
    // rebuilds the file in the release folder.
    void expectDeltasRebuild(const DeltaFile& file, const std::map<std::string, std::string>& versions) {
        const std::string frames = readFileBytes(out() / deltaFilePath(file));
        EXPECT_EQ(sha256Text(frames), file.deltaFile);
        const std::string expected = readFileBytes(release() / "bin/game.exe");
        for (const IndexedDelta& delta : file.deltas) {
            SCOPED_TRACE(delta.base.sha256);
            const std::string& base = versions.at(delta.base.sha256);
            EXPECT_EQ(delta.base, (FileVersion{base.size(), crcOf(base), sha256Text(base)}));
            std::string rebuilt(file.target.size, '\0');
            std::string error;
            ASSERT_TRUE(applyBinaryDelta(byteSpan(base), byteSpan(frames.substr(delta.offset, delta.length)),
                                         writableByteSpan(rebuilt),
                                         error))
                << error;
            EXPECT_EQ(rebuilt, expected);
        }
    }

    // The next release of bin/game.exe: game, recorded by its SHA-256.
    void releaseGame(const std::string& game) {
        writeFileBytes(release() / "bin/game.exe", game);
        shas_.push_back(sha256Text(game));
        versions_[shas_.back()] = game;
    }

    // Every file's deltas lie in the one delta file of the release, side by
    // side with nothing between, in sections by how far back each base is
    // (the first release that held it), each section in update.dat's order;
    // each delta rebuilds its file.
    void expectLaidOutBySection(const DeltaIndex& index, const std::map<std::string, std::vector<std::string>>& history,
                                std::size_t current) {
        struct Placed {
            std::uint64_t offset, length;
            std::size_t section;
            std::string name;
        };
        std::vector<Placed> placed;
        const std::string deltaFile = index.files.begin()->second.deltaFile;
        const std::string frames = readFileBytes(out() / deltaIndex::kDeltaFolder / deltaFile);
        EXPECT_EQ(sha256Text(frames), deltaFile);
        for (const auto& [name, file] : index.files) {
            SCOPED_TRACE(name);
            EXPECT_EQ(file.deltaFile, deltaFile);
            const std::vector<std::string>& versions = history.at(name);
            EXPECT_EQ(file.target.sha256, sha256Text(versions[current]));
            for (const IndexedDelta& delta : file.deltas) {
                std::size_t back = 1;
                while (back <= current && sha256Text(versions[current - back]) != delta.base.sha256) ++back;
                ASSERT_LE(back, current) << "a base of no earlier release";
                placed.push_back({delta.offset, delta.length, back, name});
                std::string rebuilt(file.target.size, '\0');
                std::string error;
                ASSERT_TRUE(applyBinaryDelta(byteSpan(versions[current - back]),
                                             byteSpan(frames.substr(delta.offset, delta.length)),
                                             writableByteSpan(rebuilt), error))
                    << error;
                EXPECT_EQ(rebuilt, versions[current]);
            }
        }
        std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
        std::uint64_t end = 0;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            SCOPED_TRACE(placed[i].name + " from " + std::to_string(placed[i].section) + " back");
            EXPECT_EQ(placed[i].offset, end) << "one copy of each delta, nothing between";
            end = placed[i].offset + placed[i].length;
            if (i > 0) {
                // Names are in update.dat's order (byte order).
                EXPECT_TRUE(std::pair(placed[i - 1].section, placed[i - 1].name) <
                            std::pair(placed[i].section, placed[i].name));
            }
        }
        EXPECT_EQ(end, frames.size());
    }

    // name kept the deltas it had in the release before, byte for byte.
    void expectCopiedForward(const DeltaIndex& before, const DeltaIndex& after, const std::string& name) {
        const DeltaFile& old = before.files.at(name);
        const DeltaFile& now = after.files.at(name);
        ASSERT_NE(old.deltaFile, now.deltaFile);
        ASSERT_EQ(now.deltas.size(), old.deltas.size());
        const std::string oldFrames = readFileBytes(out() / deltaFilePath(old));
        const std::string newFrames = readFileBytes(out() / deltaFilePath(now));
        for (std::size_t i = 0; i < now.deltas.size(); ++i) {
            EXPECT_EQ(now.deltas[i].base, old.deltas[i].base);
            EXPECT_EQ(newFrames.substr(now.deltas[i].offset, now.deltas[i].length),
                      oldFrames.substr(old.deltas[i].offset, old.deltas[i].length));
        }
    }

    std::vector<std::string> shas_;  // of each release's game.exe, oldest first
    std::map<std::string, std::string> versions_;

private:
    TempDir dir_;
};

TEST_F(PackDeltas, ListsDeltasFromTheLastReleasesUpToTheDepth) {
    writeFileBytes(release() / "readme.txt", "the same in every release");
    std::string game = pseudoRandomBytes(300000, 1);
    std::vector<std::string> shas;  // of each release's game.exe, oldest first
    std::map<std::string, std::string> versions;
    for (int number = 1; number <= 4; ++number) {
        SCOPED_TRACE("release " + std::to_string(number));
        if (number > 1) game[static_cast<std::size_t>(number) * 50000] ^= 0x21;
        writeFileBytes(release() / "bin/game.exe", game);
        shas.push_back(sha256Text(game));
        versions[shas.back()] = game;
        const PackOutcome result = pack({"--delta-depth", "2"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.err.find(number == 1 ? "; 0 deltas for 0 files" : "deltas for 1 files"), std::string::npos)
            << result.err;
        if (number == 1) {
            EXPECT_FALSE(fs::exists(out() / deltaIndex::kIndexName));
            continue;
        }
        const DeltaIndex index = readDeltas();
        ASSERT_EQ(index.files.size(), 1u) << "the unchanged readme has none";
        const DeltaFile& file = index.files.at("bin/game.exe");
        EXPECT_EQ(file.target.sha256, shas.back());
        // Newest first, at most two: release 4 no longer reaches release 1.
        std::vector<std::string> bases;
        for (const IndexedDelta& delta : file.deltas) bases.push_back(delta.base.sha256);
        const std::size_t depth = std::min<std::size_t>(2, shas.size() - 1);
        EXPECT_EQ(bases, std::vector<std::string>(shas.rbegin() + 1, shas.rbegin() + 1 + static_cast<long>(depth)));
        expectDeltasRebuild(file, versions);
    }
    EXPECT_TRUE(fs::is_directory(out().string() + ".bases"));

    // Off again: update.delta goes, so no stale delta is ever offered.
    ASSERT_EQ(pack({"--delta-depth", "0"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(out() / deltaIndex::kIndexName));
}

// A file cut into chunks that does not compress is packed as stored blocks
// with a full flush at every chunk: more than compressBound of its size,
// and still a base its next version gets a delta from.
TEST_F(PackDeltas, AnIncompressibleChunkedFileGetsItsDelta) {
    std::string game = pseudoRandomBytes(3'000'000, 2);
    releaseGame(game);
    ASSERT_EQ(pack({"--delta-depth", "1"}).exitCode, 0);
    ASSERT_GT(fs::file_size(out() / "bin/game.exe"), compressBound(static_cast<uLong>(game.size())))
        << "the fault needs a packed copy above compressBound";
    game[1'500'000] ^= 0x5A;
    releaseGame(game);
    const PackOutcome result = pack({"--delta-depth", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err.find("does not unpack"), std::string::npos) << result.err;
    const DeltaIndex index = readDeltas();
    ASSERT_EQ(index.files.count("bin/game.exe"), 1u) << result.err;
    expectDeltasRebuild(index.files.at("bin/game.exe"), versions_);
}

// A folder where update.delta goes (or a file where update.deltas/ goes)
// stops the run before anything is replaced: update.dat and the packed
// copies stay those of the last release.
TEST_F(PackDeltas, WhatStandsWhereTheDeltaFilesGoStopsTheRunBeforeAnything) {
    releaseGame(pseudoRandomBytes(300'000, 3));
    ASSERT_EQ(pack({}).exitCode, 0);
    const std::string manifest = readFileBytes(out() / "update.dat");
    const std::string packed = readFileBytes(out() / "bin/game.exe");
    const std::string game = versions_.at(shas_.back());
    for (const std::string blocker : {"update.delta/", "update.deltas"}) {
        SCOPED_TRACE(blocker);
        fs::remove_all(out() / deltaIndex::kIndexName);
        fs::remove_all(out() / deltaIndex::kDeltaFolder);
        if (blocker.back() == '/') {
            fs::create_directories(out() / blocker / "x");
        } else {
            writeFileBytes(out() / blocker, "not a folder");
        }
        std::string next = game;
        next[100] ^= 1;
        writeFileBytes(release() / "bin/game.exe", next);
        const PackOutcome result = pack({});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(blocker.back() == '/' ? "update.delta\" is a folder" : "update.deltas\" is a file"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("nothing was written"), std::string::npos) << result.err;
        EXPECT_EQ(readFileBytes(out() / "update.dat"), manifest);
        EXPECT_EQ(readFileBytes(out() / "bin/game.exe"), packed);
    }
}

// Which of these files are changed in each release, of four (true: new
// bytes); readme.txt never changes. d.pak is the largest, so the workers
// start with it, yet update.dat's order places it last.
struct FilePlan {
    std::string name;
    std::size_t size;
    bool changes[4];
};
const FilePlan kPlans[] = {
    {"a.pak", 60000, {true, true, true, true}},
    {"b.pak", 50000, {true, true, true, true}},
    {"c.pak", 40000, {true, true, true, false}},   // unchanged in release 4: carried forward
    {"d.pak", 90000, {true, true, false, true}},   // 2 back equals 1 back in release 4
};

// Each release's delta file: every delta once, the deltas from the previous
// release first in update.dat's order, then those from two releases back,
// then three; those of an unchanged file copied from the earlier file.
TEST_F(PackDeltas, PlacesEachReleasesDeltasInOneFileBySection) {
    writeFileBytes(release() / "readme.txt", "the same in every release");
    std::map<std::string, std::vector<std::string>> history;  // each file's bytes by release
    std::set<std::string> deltaFiles;
    DeltaIndex earlier;
    for (int number = 0; number < 4; ++number) {
        SCOPED_TRACE("release " + std::to_string(number + 1));
        for (const FilePlan& plan : kPlans) {
            std::vector<std::string>& bytes = history[plan.name];
            if (bytes.empty()) {
                bytes.push_back(pseudoRandomBytes(plan.size, static_cast<std::uint32_t>(plan.size)));
            } else {
                bytes.push_back(bytes.back());
                if (plan.changes[number]) bytes.back()[static_cast<std::size_t>(number) * 7919] ^= 0x5a;
            }
            writeFileBytes(release() / plan.name, bytes.back());
        }
        const PackOutcome result = pack({"--delta-depth", "3", "--keep-all"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        if (number == 0) continue;
        const DeltaIndex index = readDeltas();
        const std::string deltaFile = index.files.begin()->second.deltaFile;
        deltaFiles.insert(deltaFile);
        EXPECT_EQ(filesBelow(out() / deltaIndex::kDeltaFolder),
                  std::vector<std::string>(deltaFiles.begin(), deltaFiles.end()))
            << "one new delta file per release, the earlier ones kept with --keep-all";
        expectLaidOutBySection(index, history, static_cast<std::size_t>(number));
        if (number == 3) {
            EXPECT_NE(result.err.find("; 10 deltas for 4 files"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(", 2 carried forward"), std::string::npos) << result.err;
            expectCopiedForward(earlier, index, "c.pak");
        }
        earlier = index;
    }
}

// An unchanged file keeps the deltas whose bases are still among the last
// releases, in a delta file of their own; --prune removes the rest.
TEST_F(PackDeltas, UnchangedFilesKeepTheirDeltasAndPruneRemovesTheRest) {
    std::string game = pseudoRandomBytes(100000, 7);
    std::vector<std::string> shas;
    for (int number = 1; number <= 3; ++number) {
        game[static_cast<std::size_t>(number) * 1000] ^= 1;
        writeFileBytes(release() / "game.bin", game);
        shas.push_back(sha256Text(game));
        ASSERT_EQ(pack({"--delta-depth", "2"}).exitCode, 0);
    }
    writeFileBytes(out() / deltaIndex::kDeltaFolder / "notes.txt", "the publisher's own");
    EXPECT_EQ(filesBelow(out() / deltaIndex::kDeltaFolder).size(), 3u) << "two delta files and the notes";

    // Release 4 changes nothing: of release 3's deltas (from 2 and 1), the
    // one from release 2 is still within the last two releases.
    const PackOutcome pruned = pack({"--delta-depth", "2", "--prune"});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.err;
    EXPECT_NE(pruned.err.find("; 1 deltas for 1 files"), std::string::npos) << pruned.err;
    EXPECT_NE(pruned.err.find("; 2 delta files removed"), std::string::npos) << pruned.err;
    const DeltaIndex index = readDeltas();
    const DeltaFile& file = index.files.at("game.bin");
    EXPECT_EQ(file.target.sha256, shas[2]);
    ASSERT_EQ(file.deltas.size(), 1u);
    EXPECT_EQ(file.deltas[0].base.sha256, shas[1]);
    EXPECT_EQ(file.deltas[0].offset, 0u);
    EXPECT_EQ(filesBelow(out() / deltaIndex::kDeltaFolder), (std::vector<std::string>{file.deltaFile, "notes.txt"}));

    fs::remove(out() / deltaIndex::kDeltaFolder / "notes.txt");
    ASSERT_EQ(pack({"--delta-depth", "0", "--prune"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(out() / deltaIndex::kDeltaFolder));
}

// With no bases folder (never made, or lost), the update directory's
// current packed copy is the previous release: the first run with deltas
// has one from it and keeps it, so the next reaches back two releases.
TEST_F(PackDeltas, ANewOrLostBasesFolderStartsFromTheDirectorysCurrentCopies) {
    writeFileBytes(release() / "readme.txt", "the same in every release");
    std::string game = pseudoRandomBytes(200000, 9);
    const auto nextRelease = [&](int number) {
        game[static_cast<std::size_t>(number) * 30000] ^= 0x42;
        releaseGame(game);
    };
    const std::vector<std::string>& shas = shas_;
    const auto basesListed = [&](const PackOutcome& result) {
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::vector<std::string> bases;
        if (!fs::exists(out() / deltaIndex::kIndexName)) return bases;
        const DeltaIndex index = readDeltas();
        if (index.files.count("bin/game.exe") == 0) return bases;
        EXPECT_EQ(index.files.size(), 1u) << "the unchanged readme has none";
        const DeltaFile& file = index.files.at("bin/game.exe");
        expectDeltasRebuild(file, versions_);
        for (const IndexedDelta& delta : file.deltas) bases.push_back(delta.base.sha256);
        return bases;
    };
    const fs::path basesFolder = out().string() + ".bases";

    nextRelease(1);
    ASSERT_EQ(pack({"--delta-depth", "0"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(basesFolder));
    nextRelease(2);
    EXPECT_EQ(basesListed(pack({})), (std::vector<std::string>{shas[0]})) << "new: the directory's copy";
    nextRelease(3);
    EXPECT_EQ(basesListed(pack({})), (std::vector<std::string>{shas[1], shas[0]})) << "the adopted copy was kept";

    fs::remove_all(basesFolder);
    nextRelease(4);
    EXPECT_EQ(basesListed(pack({})), (std::vector<std::string>{shas[2]})) << "lost: the directory's copy again";

    // A packed copy that no longer unpacks to what update.dat lists is no base.
    fs::remove_all(basesFolder);
    const std::string packed = readFileBytes(out() / "bin/game.exe");
    writeFileBytes(out() / "bin/game.exe", std::string(packed.size(), 'x'));
    nextRelease(5);
    const PackOutcome altered = pack({});
    EXPECT_TRUE(basesListed(altered).empty());
    EXPECT_NE(altered.err.find("; 0 deltas for 0 files"), std::string::npos) << altered.err;
}

// The kept versions are links to what were the packed copies, so editing a
// packed copy in place damages one: that costs its delta, not the release.
TEST_F(PackDeltas, AKeptVersionEditedInPlaceCostsOnlyItsDelta) {
    std::string game = pseudoRandomBytes(100000, 11);
    const auto nextRelease = [&](int number) {
        game[static_cast<std::size_t>(number) * 1000] ^= 1;
        releaseGame(game);
    };
    nextRelease(1);
    ASSERT_EQ(pack({}).exitCode, 0);
    // Packed again with nothing changed: no delta, and no folder for them.
    ASSERT_EQ(pack({"--force"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(out() / deltaIndex::kDeltaFolder));
    EXPECT_FALSE(fs::exists(out() / deltaIndex::kIndexName));

    nextRelease(2);
    ASSERT_EQ(pack({}).exitCode, 0);
    writeFileBytes(out() / "bin/game.exe", "edited in place");
    nextRelease(3);
    const PackOutcome result = pack({});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("quorvel-pack: warning: bin/game.exe: the kept version "), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("; no delta from it\n"), std::string::npos) << result.err;
    const DeltaFile file = readDeltas().files.at("bin/game.exe");
    ASSERT_EQ(file.deltas.size(), 1u);
    EXPECT_EQ(file.deltas[0].base.sha256, shas_[0]);
    expectDeltasRebuild(file, versions_);
}

// Deltas made by several workers are those one worker makes.
TEST_F(PackDeltas, SeveralJobsWriteWhatOneWrites) {
    std::vector<std::string> files;
    for (std::size_t i = 0; i < 6; ++i) files.push_back(pseudoRandomBytes(40000 + 9000 * i, static_cast<std::uint32_t>(2 * i + 13)));
    const auto writeRelease = [&] {
        for (std::size_t i = 0; i < files.size(); ++i) {
            writeFileBytes(release() / ("part" + std::to_string(i)), files[i]);
        }
    };
    writeRelease();
    ASSERT_EQ(pack({}).exitCode, 0);
    const fs::path serial = out().string() + "-serial";
    fs::copy(out(), serial, fs::copy_options::recursive);
    fs::copy(out().string() + ".bases", serial.string() + ".bases", fs::copy_options::recursive);
    for (std::string& file : files) file[777] ^= 1;
    writeRelease();

    const PackOutcome parallel = pack({"--jobs", "3"});
    ASSERT_EQ(parallel.exitCode, 0) << parallel.err;
    const PackOutcome one = runPackTool({"--jobs", "1", release().string(), serial.string()});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_NE(parallel.err.find("; 6 deltas for 6 files"), std::string::npos) << parallel.err;
    EXPECT_EQ(readFileBytes(out() / deltaIndex::kIndexName), readFileBytes(serial / deltaIndex::kIndexName));
    EXPECT_EQ(filesBelow(out() / deltaIndex::kDeltaFolder), filesBelow(serial / deltaIndex::kDeltaFolder));
}

TEST_F(PackDeltas, TheStatementCoversTheDeltaIndex) {
    ASSERT_EQ(runPackTool({"keygen", key().string()}).exitCode, 0);
    std::string game = pseudoRandomBytes(100000, 3);
    writeFileBytes(release() / "game.bin", game);
    ASSERT_EQ(pack({"--delta-depth", "1", "--sign", key().string()}).exitCode, 0);
    game[500] ^= 1;
    writeFileBytes(release() / "game.bin", game);
    const PackOutcome result = pack({"--delta-depth", "1", "--sign", key().string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    ReleaseStatement statement;
    ASSERT_TRUE(readUnverifiedRelease((out() / "update.release").string(), statement));
    ASSERT_EQ(statement.covers.count(deltaIndex::kIndexName), 1u);
    EXPECT_EQ(statement.covers.at(deltaIndex::kIndexName), sha256File((out() / deltaIndex::kIndexName).string()));
}

TEST_F(PackDeltas, KeepsItsVersionsOutsideWhatIsUploaded) {
    writeFileBytes(release() / "a.txt", "a");
    for (const std::string& inside : {(out() / "bases").string(), (release() / "bases").string()}) {
        SCOPED_TRACE(inside);
        const PackOutcome result = pack({"--delta-depth", "1", "--delta-bases", inside});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("--delta-bases must be outside OUT_DIR and RELEASE_DIR"), std::string::npos)
            << result.err;
    }
    EXPECT_EQ(pack({"--delta-depth", "17"}).exitCode, 2);
}

}  // namespace
