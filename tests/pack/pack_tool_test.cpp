// The built quorvel-pack program, run as a child process on temporary
// folders.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <zlib.h>

#include "pack_program.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

// Inflates a whole zlib stream into a buffer of exactly length bytes, the caller's known original
// size. A stream that inflates to more does not fit, so zlib returns an error status and the check
// fails instead of the buffer growing.
std::string inflated(const std::string& packed, std::size_t length) {
    std::string bytes(length, '\0');
    uLongf size = static_cast<uLongf>(length);
    const int status = uncompress(reinterpret_cast<Bytef*>(bytes.data()), &size,
                                  reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size()));
    EXPECT_EQ(status, Z_OK);
    // uncompress leaves the count of bytes it actually wrote in size, so a stream that inflates to
    // fewer bytes gives a shorter string, and the caller's comparison then fails.
    bytes.resize(size);
    return bytes;
}

// Every entry below root with its bytes ("/" marks a folder).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keyed by path relative to root, so two snapshots are equal only when they hold the same
    // names with the same contents. An added, missing or rewritten entry shows up as a difference.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        entries[name] = entry.is_directory() ? "/" : readFileBytes(entry.path());
    }
    return entries;
}

// The inode tells a file left in place from one written anew under the same name.
ino_t inodeOf(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
    return info.st_ino;
}

// Masking with 07777 drops the file-type bits and keeps only the permission, setuid, setgid and
// sticky bits, so results compare directly with 0644 or 0755.
mode_t modeOf(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
    return info.st_mode & 07777;
}

// Each test builds a source tree under release() and packs it into out(), both inside dir_.
// sources_ mirrors every file written to release() so the expected manifest and streams can be
// derived from it.
class PackTool : public ::testing::Test {
protected:
    fs::path release() const { return dir_ / "release"; }
    fs::path out() const { return dir_ / "out"; }

    // Calling this again with a name already added replaces both the file and its recorded bytes,
    // so later expectations follow the new content.
    void addSource(const std::string& name, const std::string& bytes) {
        writeFileBytes(release() / name, bytes);
        sources_[name] = bytes;
    }

    // update.dat as it must come out for the sources at level 9, where the
    // streams are those of compress2; otherwise with the packed lengths found.
    std::string expectedManifest(int level = 9) const {
        std::string text;
        // Each line is name, packed length, original length and CRC text, joined by commas. For
        // example, "readme.txt" holds 15 bytes, so 15 is its third field.
        for (const auto& [name, bytes] : sources_) {  // std::map: bytewise order
            const std::uintmax_t packedLength =
                level == 9 ? zlibCompress(bytes, level).size() : fs::file_size(out() / name);
            text += name + "," + std::to_string(packedLength) + "," +
                    std::to_string(bytes.size()) + "," + signedCrcText(crcOf(bytes)) + "\n";
        }
        return text;
    }

    // Without deltas, which would add each file's SHA-256 to update.dat:
    // these tests spell out its four fields.
    PackOutcome packRelease(std::vector<std::string> options = {}) {
        // The delta option goes first, then the test's own options, and the two folders go last.
        // For example, {"--jobs","1"} becomes "--delta-depth 0 --jobs 1 RELEASE OUT".
        options.insert(options.begin(), {"--delta-depth", "0"});
        options.push_back(release().string());
        options.push_back(out().string());
        return runPackTool(options);
    }

    // A tree with nested folders, an empty file and odd but legal names.
    void addMixedRelease() {
        addSource("readme.txt", "Read me first.\n");
        addSource("empty.dat", "");
        // 5000 'x' bytes plus "end" give 5003 highly compressible bytes under a two-level folder,
        // with a space in the name.
        addSource("data/levels/level 1.map", std::string(5000, 'x') + "end");
        addSource("data/d\xC3\xBCrer \xC3\xB1" "ame.txt", "utf-8 name");
        addSource("data/raw\xE9\xFF.bin", "latin-1 and invalid utf-8 name");
        // Several read chunks, partly incompressible.
        std::string big = pseudoRandomBytes(700 * 1024, 7);
        // i % 97 repeats 97 distinct rows, so the compressible tail follows the pseudo-random
        // head.
        for (int i = 0; i < 20000; ++i) {
            big += "row " + std::to_string(i % 97) + ";";
        }
        addSource("data/big.pak", big);
    }

    TempDir dir_;
    std::map<std::string, std::string> sources_;
};

TEST_F(PackTool, WritesEveryFileCompressedAndListsThemInOrder) {
    addMixedRelease();
    // A link to a file inside the release is packed as that file.
    fs::create_symlink("../readme.txt", release() / "data" / "readme-link.txt");
    // The link's expected content is its target's bytes, so it is listed and packed like a regular
    // file.
    sources_["data/readme-link.txt"] = sources_["readme.txt"];

    // Served files must be readable by a server running as another user.
    const mode_t previousMask = umask(077);
    // With a 077 mask inherited by the run, the 0644 and 0755 checks below pass only if the tool
    // sets those modes whatever the mask is. The mask is restored right after.
    const PackOutcome result = packRelease();
    umask(previousMask);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    EXPECT_EQ(readFileBytes(out() / "update.dat"), expectedManifest());
    // Folders are expected too, so matching the snapshot shows that no staging folder, temporary
    // file or other extra entry remains in out().
    std::set<std::string> expectedTree{"update.dat", "data", "data/levels"};
    for (const auto& [name, bytes] : sources_) {
        SCOPED_TRACE(name);
        expectedTree.insert(name);
        const std::string packed = readFileBytes(out() / name);
        // Byte-for-byte equal to the level 9 compress2 stream, not merely a stream that inflates
        // back.
        EXPECT_TRUE(packed == zlibCompress(bytes, 9));
        EXPECT_TRUE(inflated(packed, bytes.size()) == bytes);
        EXPECT_EQ(modeOf(out() / name), 0644u);
    }
    std::set<std::string> tree;
    for (const auto& [name, bytes] : snapshot(out())) {
        tree.insert(name);
    }
    EXPECT_EQ(tree, expectedTree);
    EXPECT_EQ(modeOf(out() / "update.dat"), 0644u);
    for (const fs::path& folder : {out(), out() / "data", out() / "data/levels"}) {
        EXPECT_EQ(modeOf(folder), 0755u) << folder;
    }
}

TEST_F(PackTool, PacksReproducibly) {
    addMixedRelease();
    const fs::path second = dir_ / "second";
    // One job here and two jobs into a separate folder must give identical trees, so the output
    // cannot depend on how the work is split or ordered.
    ASSERT_EQ(packRelease({"--jobs", "1"}).exitCode, 0);
    ASSERT_EQ(runPackTool({"--jobs", "2", "--delta-depth", "0", release().string(), second.string()}).exitCode, 0);
    EXPECT_TRUE(snapshot(out()) == snapshot(second));

    // Compressing everything again changes nothing either.
    ASSERT_EQ(packRelease({"--force"}).exitCode, 0);
    // After --force recompresses every file, out() must still equal the untouched second folder.
    EXPECT_TRUE(snapshot(out()) == snapshot(second));
}

TEST_F(PackTool, EachLevelMakesStreamsThatInflateBack) {
    addMixedRelease();
    for (const int level : {0, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        // out() is cleared before each level, so every file is compressed at that level rather
        // than being skipped as unchanged from the earlier pass.
        fs::remove_all(out());
        const PackOutcome result = packRelease({"--level", std::to_string(level)});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(readFileBytes(out() / "update.dat"), expectedManifest(level));
        for (const auto& [name, bytes] : sources_) {
            const std::string packed = readFileBytes(out() / name);
            EXPECT_TRUE(inflated(packed, bytes.size()) == bytes) << name;
        }
    }
}

// Every case starts from a release that alone would pack and an out() holding a previous
// update.dat. It then adds one bad item and expects exit code 1, a message naming the item, the
// "nothing was written" notice and an out() identical to before.
TEST_F(PackTool, RefusesBadInputBeforeWritingAnything) {
    struct Case {
        std::string label;
        std::function<void(const fs::path& release, const fs::path& out)> setUp;
        std::string messageFragment;  // names the file
    };
    const fs::path outside = dir_ / "outside.txt";
    writeFileBytes(outside, "not part of the release");
    const Case cases[] = {
        {"comma", [](auto& r, auto&) { writeFileBytes(r / "a,b.txt", "x"); }, "\"a,b.txt\": contains a comma"},
        {"line feed", [](auto& r, auto&) { writeFileBytes(r / "line\nbreak.txt", "x"); },
         "\"line\\nbreak.txt\": contains a line break"},
        {"backslash", [](auto& r, auto&) { writeFileBytes(r / "back\\slash", "x"); }, "\"back\\\\slash\""},
        {"device name", [](auto& r, auto&) { writeFileBytes(r / "sub" / "CON", "x"); }, "\"sub/CON\""},
        {"trailing dot", [](auto& r, auto&) { writeFileBytes(r / "name.", "x"); }, "\"name.\""},
        {"working file", [](auto& r, auto&) { writeFileBytes(r / "update.dat", "x"); }, "\"update.dat\""},
        {"folder name", [](auto& r, auto&) { writeFileBytes(r / "bad,dir" / "f.txt", "x"); },
         "\"bad,dir/\": contains a comma"},
        {"case clash",
         [](auto& r, auto&) {
             // The two names differ only in letter case, and the expected message names
             // "Readme.txt" first.
             writeFileBytes(r / "Readme.txt", "x");
             writeFileBytes(r / "README.txt", "y");
         },
         "\"Readme.txt\": differs only in letter case from \"README.txt\""},
        {"link outside", [&](auto& r, auto&) { fs::create_symlink(outside, r / "escape.txt"); },
         "\"escape.txt\": is a symbolic link that leaves the release folder"},
        {"dangling link", [](auto& r, auto&) { fs::create_symlink("nowhere.txt", r / "dangling.txt"); },
         "\"dangling.txt\": is a symbolic link to a missing file"},
        {"link to folder",
         [](auto& r, auto&) {
             writeFileBytes(r / "sub" / "f.txt", "x");
             // A relative link to a folder that exists inside the release is still refused.
             fs::create_symlink("sub", r / "folder-link");
         },
         "\"folder-link\": is a symbolic link to a folder"},
        {"fifo", [](auto& r, auto&) { ASSERT_EQ(mkfifo((r / "pipe").c_str(), 0644), 0); },
         "\"pipe\": is a fifo, socket or device"},
        {"2 GiB",
         [](auto& r, auto&) {
             // Sparse: no disk space used, and the scan never reads it.
             const int fd = ::open((r / "huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
             ASSERT_GE(fd, 0);
             // 1 << 31 is 2147483648 bytes, exactly 2 GiB, the smallest size the message covers.
             ASSERT_EQ(ftruncate(fd, off_t{1} << 31), 0);
             ::close(fd);
         },
         "\"huge.bin\": is 2 GiB or larger"},
        {"file in OUT_DIR where a folder goes",
         [](auto& r, auto& o) {
             writeFileBytes(r / "data" / "x.pak", "x");
             // out()/data is a regular file where the release needs a folder. The fragment starts
             // at "/data" because the message shows a longer path before it.
             writeFileBytes(o / "data", "an old packed file");
         },
         "/data\" is a file, but \"data/x.pak\" needs a folder there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(release());
        fs::remove_all(out());
        // Reset for each case, so one case's files cannot cause another case's refusal.
        writeFileBytes(release() / "good.txt", "a file that alone would pack");
        writeFileBytes(out() / "update.dat", "previous manifest\n");
        c.setUp(release(), out());
        // Taken after setUp, so a case's own changes to out() belong to the state that must
        // survive.
        const auto before = snapshot(out());

        const PackOutcome result = packRelease();
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.messageFragment), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("nothing was written"), std::string::npos) << result.err;
        EXPECT_TRUE(snapshot(out()) == before);
    }
}

TEST_F(PackTool, RepackCompressesOnlyWhatChanged) {
    addSource("a.txt", "alpha");
    addSource("b.txt", "bravo");
    addSource("sub/c.txt", "charlie");
    addSource("sub/d.txt", "delta");
    ASSERT_EQ(packRelease().exitCode, 0);
    // Inodes from the first pack show later which packed files were left in place.
    std::map<std::string, ino_t> inodes;
    for (const auto& [name, bytes] : sources_) {
        inodes[name] = inodeOf(out() / name);
    }

    // The length stays 5, so only a content check can see this change.
    addSource("a.txt", "ALPHA");  // same length, other CRC
    // b.txt gets a newer modification time but the same bytes. It is still reported unchanged and
    // keeps its inode, so a timestamp alone does not trigger compression.
    fs::last_write_time(release() / "b.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
    writeFileBytes(out() / "sub/c.txt", "truncated");  // packed copy of the wrong length
    fs::remove(out() / "sub/d.txt");                   // packed copy missing

    const PackOutcome result = packRelease({"--verbose"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // One line per release file, in the same order as the manifest.
    EXPECT_EQ(result.out,
              "compressed a.txt\n"
              "unchanged b.txt\n"
              "compressed sub/c.txt\n"
              "compressed sub/d.txt\n");
    EXPECT_EQ(inodeOf(out() / "b.txt"), inodes["b.txt"]);
    // a.txt gets a new inode, so the new stream was written as a new file rather than in place
    // over the old one.
    EXPECT_NE(inodeOf(out() / "a.txt"), inodes["a.txt"]);
    EXPECT_EQ(readFileBytes(out() / "update.dat"), expectedManifest());
    EXPECT_TRUE(readFileBytes(out() / "a.txt") == zlibCompress("ALPHA"));
    EXPECT_TRUE(readFileBytes(out() / "sub/c.txt") == zlibCompress("charlie"));

    const PackOutcome again = packRelease({"--verbose"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // A second run reports all four files and compresses none, because the first run left
    // everything matching.
    EXPECT_EQ(std::count(again.out.begin(), again.out.end(), '\n'), 4);
    EXPECT_EQ(again.out.find("compressed"), std::string::npos) << again.out;
}

TEST_F(PackTool, KeepsPackedFilesOfRemovedNamesUnlessPruning) {
    addSource("keep.txt", "kept");
    addSource("old/gone.txt", "removed from the release");
    ASSERT_EQ(packRelease().exitCode, 0);
    // index.html never appears in any update.dat, so even a pruning run must leave it alone, as
    // checked below.
    writeFileBytes(out() / "index.html", "never listed: not the packer's");

    fs::remove_all(release() / "old");
    sources_.erase("old/gone.txt");
    ASSERT_EQ(packRelease().exitCode, 0);
    EXPECT_EQ(readFileBytes(out() / "update.dat"), expectedManifest());
    // Without --prune, a name dropped from the release keeps its packed file.
    EXPECT_TRUE(fs::exists(out() / "old/gone.txt"));

    // The previous update.dat no longer lists it, so only a prune right
    // after the release dropped it can know it; this one cannot.
    ASSERT_EQ(packRelease({"--prune"}).exitCode, 0);
    EXPECT_TRUE(fs::exists(out() / "old/gone.txt"));

    // Packing with the file present lists it in update.dat again, so the next pruning run can find
    // the name in the previous manifest and remove its file.
    addSource("old/gone.txt", "back again");
    ASSERT_EQ(packRelease().exitCode, 0);
    fs::remove_all(release() / "old");
    sources_.erase("old/gone.txt");
    const PackOutcome pruned = packRelease({"--prune", "--verbose"});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.err;
    EXPECT_NE(pruned.out.find("removed old/gone.txt\n"), std::string::npos) << pruned.out;
    // The emptied folder "old" is removed along with its last file.
    EXPECT_FALSE(fs::exists(out() / "old"));
    EXPECT_TRUE(fs::exists(out() / "index.html"));
    EXPECT_EQ(readFileBytes(out() / "update.dat"), expectedManifest());
}

TEST_F(PackTool, TidiesAfterAKilledRunAndRefusesASecondPacker) {
    addSource("a.txt", "alpha");
    const fs::path staging = out() / ".quorvel-pack-staging.";
    // A file inside a leftover staging folder; a successful run must leave no staging folder
    // behind.
    writeFileBytes(staging / "3", "left by a killed run");
    ASSERT_EQ(packRelease().exitCode, 0);
    EXPECT_FALSE(fs::exists(staging));

    const int folder = ::open(out().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    // While the test holds an exclusive flock on OUT_DIR, the run must fail with exit code 1 and
    // leave the old a.txt stream in place even though the source changed.
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    addSource("a.txt", "ALPHA");
    const PackOutcome locked = packRelease();
    ::close(folder);
    EXPECT_EQ(locked.exitCode, 1);
    EXPECT_NE(locked.err.find("is being written by another quorvel-pack"), std::string::npos) << locked.err;
    EXPECT_TRUE(readFileBytes(out() / "a.txt") == zlibCompress("alpha"));
}

TEST_F(PackTool, RejectsBadCommandLines) {
    writeFileBytes(release() / "a.txt", "alpha");
    const std::string r = release().string();
    const std::string o = out().string();
    // Each entry is a usage error that must exit with code 2: missing or extra folders, level 10,
    // zero jobs, an unknown option, the same folder twice, or one folder inside the other. None of
    // them may create either output folder.
    const std::vector<std::vector<std::string>> usageErrors = {
        {},
        {r},
        {r, o, "extra"},
        {"--level", "10", r, o},
        {"--jobs", "0", r, o},
        {"--bogus", r, o},
        {r, r},
        {r, (release() / "out").string()},
        {(out() / "release").string(), o},
    };
    for (const auto& args : usageErrors) {
        // Arguments are joined with trailing spaces for the trace, so the empty command line gives
        // an empty trace.
        std::string trace;
        for (const std::string& arg : args) {
            trace += arg + " ";
        }
        SCOPED_TRACE(trace);
        const PackOutcome result = runPackTool(args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_FALSE(result.err.empty());
        EXPECT_FALSE(fs::exists(out()));
        EXPECT_FALSE(fs::exists(release() / "out"));
    }

    // A well-formed command with a missing release folder is a run failure, exit code 1. The
    // message quotes the path and then gives the system error text.
    const PackOutcome missing = runPackTool({(dir_ / "missing").string(), o});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("missing\": No such file"), std::string::npos) << missing.err;

    const PackOutcome help = runPackTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // rfind(prefix, 0) == 0 checks that the output starts with the usage line.
    EXPECT_EQ(help.out.rfind("Usage: quorvel-pack [OPTIONS] RELEASE_DIR OUT_DIR\n", 0), 0u) << help.out;
    const PackOutcome version = runPackTool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("quorvel-pack ", 0), 0u) << version.out;
}

}  // namespace
