// The pieces of quorvel-pack, in process.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <zlib.h>

#include "base/file_descriptor.h"
#include "pack/file_packer.h"
#include "pack/manifest_file.h"
#include "pack/options.h"
#include "pack/pack_job.h"
#include "pack/progress.h"
#include "pack/release_scan.h"
#include "pack/update_directory.h"
#include "pack_program.h"
#include "support/flushed_stream.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace pack;

namespace {

// Collects every entry under root, folders as well as files, as paths relative to root in a set,
// so a test can compare what a folder holds without caring about the order of the walk.
std::set<std::string> listTree(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        names.insert(fs::relative(entry.path(), root).string());
    }
    return names;
}

// nameProblem returns an empty string for a name it accepts and otherwise a message whose wording
// may vary around the fragment checked here. The cases show that raw bytes, even ones that are not
// valid UTF-8, are accepted, while update.dat and update.release are refused only at the top level
// and pass under sub/.
TEST(PackNameCheck, RefusesWhatUpdateDatOrTheUpdaterCannotTake) {
    struct Case {
        std::string name;
        std::string causeFragment;  // empty: accepted
    };
    const Case cases[] = {
        {"data/levels/level 1.map", ""},
        {"d\xC3\xBCrer/\xC3\xB1" "ame.txt", ""},
        {"raw\xE9\xFF.bin", ""},
        {"sub/update.dat", ""},
        {"a,b.txt", "comma"},
        {"line\nbreak", "line break"},
        {"carriage\rreturn", "line break"},
        {"back\\slash", "backslash"},
        {"CON", "updater refuses"},
        {"sub/nul.txt", "updater refuses"},
        {"trailing.", "updater refuses"},
        {"trailing ", "updater refuses"},
        {"c:drive", "updater refuses"},
        {"update.dat", "updater refuses"},
        {"temp", "updater refuses"},
        {"update.release", "release statement"},
        {"sub/update.release", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = nameProblem(c.name);
        if (c.causeFragment.empty()) {
            EXPECT_EQ(problem, "");
        } else {
            // Only the fragment is looked for, so the rest of the message can change without
            // breaking this test.
            EXPECT_NE(problem.find(c.causeFragment), std::string::npos) << problem;
        }
    }
}

// The entry is name, packed size 17, unpacked size 9, CRC 0xFFFFFFFB, no hash and no full sizes.
// The CRC is written as a signed 32-bit number: 4294967291 minus 4294967296 gives -5.
TEST(PackManifest, WritesSignedCrcAndReadsWhatItWrote) {
    const ManifestEntry entry{"data/x.bin", 17, 9, 0xFFFFFFFBu, "", std::nullopt};
    EXPECT_EQ(manifestLine(entry), "data/x.bin,17,9,-5\n");

    TempDir dir;
    // Also the other CRC spelling, CR LF, lines that are no entries, and a
    // repeated name (the first counts, as for the updater).
    writeFileBytes(dir / "update.dat", manifestText({entry}) +
                                           "b,1,2,4294967291\r\n"
                                           "garbage line\n"
                                           "\n"
                                           "b,5,6,7\n");
    // The second line spells the same CRC unsigned and ends in CR LF, the garbage and empty lines
    // are skipped, and the second b is dropped, which leaves two entries.
    const PreviousManifest read = readPreviousManifest((dir / "update.dat").string());
    ASSERT_EQ(read.size(), 2u);
    const ManifestEntry& x = read.at("data/x.bin");
    EXPECT_EQ(x.packedSize, 17);
    EXPECT_EQ(x.unpackedSize, 9);
    EXPECT_EQ(x.crc, 0xFFFFFFFBu);
    // The unsigned spelling 4294967291 reads back as the same CRC as -5.
    EXPECT_EQ(read.at("b").crc, 0xFFFFFFFBu);
    // Packed size 1 rather than 5 shows that the first b line is the one kept.
    EXPECT_EQ(read.at("b").packedSize, 1);

    // A manifest that does not exist reads as an empty one, not as an error.
    EXPECT_TRUE(readPreviousManifest((dir / "missing").string()).empty());
}

TEST(PackManifest, SizesOf4GiBAndMoreGoInFullAfterTheHash) {
    // 2^32 + 37 = 4294967333. The short unpacked column holds 37, which is this size modulo 2^32.
    const std::uint64_t huge = (std::uint64_t{1} << 32) + 37;
    ManifestEntry entry{"huge.pak", 4194700, 37, 7, "", TrueSizes{4194700, huge}};
    // The empty hash column stays in place so that the full sizes always land in the sixth and
    // seventh columns.
    EXPECT_EQ(manifestLine(entry), "huge.pak,4194700,37,7,,4194700,4294967333\n");
    entry.sha256 = std::string(64, 'a');
    EXPECT_EQ(manifestLine(entry), "huge.pak,4194700,37,7," + std::string(64, 'a') + ",4194700,4294967333\n");
    // Sizes below 4 GiB never need them.
    entry.fullSizes = TrueSizes{4194700, 37};
    EXPECT_EQ(manifestLine(entry), "huge.pak,4194700,37,7," + std::string(64, 'a') + "\n");

    TempDir dir;
    writeFileBytes(dir / "update.dat", "huge.pak,4194700,37,7,,4194700,4294967333\n"
                                       "small.dat,1,2,3\n"
                                       "wrong.dat,1,2,3,,1,4294967299\n");
    // For wrong.dat the full unpacked size 4294967299 is 3 modulo 2^32, but its short column says
    // 2, so the line yields no entry.
    const PreviousManifest read = readPreviousManifest((dir / "update.dat").string());
    ASSERT_EQ(read.size(), 2u);  // wrong.dat's sizes in full disagree: no entry
    ASSERT_TRUE(read.at("huge.pak").fullSizes.has_value());
    EXPECT_EQ(read.at("huge.pak").fullSizes->unpacked, huge);
    EXPECT_FALSE(read.at("small.dat").fullSizes.has_value());
}

// The streamed output must inflate back across chunk boundaries at both ends
// of the level range. When deflate compresses, it must also be exactly what
// compress2 makes of the whole file; level 0 only stores, and where its
// stored blocks end depends on how the input arrives.
TEST(PackFilePacker, StreamsTheSameBytesAsCompress2) {
    // The sizes cover an empty file, one byte, one byte short of a chunk, exactly one chunk, and
    // three chunks plus 17, so reads end both on and off chunk boundaries.
    constexpr std::size_t kChunk = FilePacker::kChunkSize;
    const std::size_t sizes[] = {0, 1, kChunk - 1, kChunk, 3 * kChunk + 17};
    TempDir dir;
    for (const int level : {0, 1, 9}) {
        // One packer serves every size at a level, so each pack call has to start a fresh stream.
        FilePacker packer(level);
        for (const std::size_t size : sizes) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(size) + " bytes");
            // Half repetitive, half random, so deflate has both to do.
            std::string data = pseudoRandomBytes(size / 2, static_cast<std::uint32_t>(size));
            while (data.size() < size) {
                data += "tile row 0123456789 ";
            }
            // The loop appends whole phrases and can overshoot, so the data is cut back to exactly
            // size bytes.
            data.resize(size);
            writeFileBytes(dir / "source", data);

            UniqueFd source(::open((dir / "source").c_str(), O_RDONLY));
            UniqueFd target(::open((dir / "packed").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
            ASSERT_TRUE(source && target);
            std::uint64_t counted = 0;
            StreamResult result;
            std::string error;
            // The callback adds up every count it is given, and the total must come to the whole
            // file.
            ASSERT_TRUE(packer.pack(source.get(), target.get(), [&](std::size_t n) { counted += n; }, result, error))
                << error;
            target.reset();

            const std::string packed = readFileBytes(dir / "packed");
            if (level > 0) {
                EXPECT_TRUE(packed == zlibCompress(data, level));
            }
            // The buffer is exactly size bytes, so uncompress must fill it exactly; for size 0 it
            // is empty.
            std::string back(size, '\0');
            uLongf backLength = static_cast<uLongf>(size);
            ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &backLength,
                                 reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size())),
                      Z_OK);
            EXPECT_EQ(backLength, size);
            EXPECT_TRUE(back == data);
            EXPECT_EQ(result.packedLength, packed.size());
            EXPECT_EQ(result.length, size);
            EXPECT_EQ(counted, size);
            EXPECT_EQ(result.crc, crcOf(data));

            // pack read the source to its end, so it is rewound before checksum reads it again;
            // nullptr passes no progress callback.
            ASSERT_EQ(lseek(source.get(), 0, SEEK_SET), 0);
            StreamResult sum;
            ASSERT_TRUE(packer.checksum(source.get(), nullptr, sum, error)) << error;
            EXPECT_EQ(sum.crc, crcOf(data));
            EXPECT_EQ(sum.length, size);
        }
    }
}

// With cuts, the stream is fully flushed at each one and after the last
// byte: it still inflates whole, the bytes between two flushes inflate
// alone, and cuts at a piece's end, right after one another, or at the
// file's end add no extra flush.
TEST(PackFilePacker, FlushesFullyAtEveryCut) {
    // size = 3 * kPiece + 100, so the last piece is a 100-byte tail.
    constexpr std::uint64_t kPiece = FilePacker::kChunkSize;
    const std::uint64_t size = 3 * kPiece + 100;
    struct Case {
        const char* what;
        std::vector<std::uint64_t> cuts;
    };
    const std::vector<Case> cases = {
        {"no cut but the end", {}},
        {"inside pieces", {1, 1000, kPiece + 5, 2 * kPiece + 7}},
        {"at a piece's end", {kPiece, 2 * kPiece}},
        {"at the file's end", {kPiece / 2, size}},
    };
    std::string data = pseudoRandomBytes(size / 3, 7);
    while (data.size() < size) {
        data += "terrain block 42 ";
    }
    data.resize(size);
    TempDir dir;
    writeFileBytes(dir / "source", data);
    FilePacker packer(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UniqueFd source(::open((dir / "source").c_str(), O_RDONLY));
        UniqueFd target(::open((dir / "packed").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        ASSERT_TRUE(source && target);
        std::uint64_t fed = 0;
        // The tap sees each buffer the packer reads and reports the cuts that fall in (fed, fed +
        // length]. For example, cut 1000 with a first buffer of kPiece bytes is reported with that
        // buffer, while a cut equal to fed belongs to the buffer before. The tap returns true
        // every time and never sets its error string.
        const CutTap tap = [&](const unsigned char*, std::size_t length, std::vector<std::uint64_t>& cuts,
                               std::string&) {
            for (const std::uint64_t cut : c.cuts) {
                if (cut > fed && cut <= fed + length) {
                    cuts.push_back(cut);
                }
            }
            fed += length;
            return true;
        };
        StreamResult result;
        std::string error;
        ASSERT_TRUE(packer.pack(source.get(), target.get(), nullptr, result, error, tap)) << error;
        target.reset();
        const std::string packed = readFileBytes(dir / "packed");
        // flushedZlib builds the expected stream from the whole data and the cuts; both the bytes
        // and the recorded flush ends must match it.
        EXPECT_TRUE(packed == flushedZlib(data, c.cuts).bytes);
        EXPECT_EQ(result.flushEnds, flushedZlib(data, c.cuts).flushEnds);
        std::string back(size, '\0');
        uLongf backLength = static_cast<uLongf>(size);
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &backLength,
                             reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size())),
                  Z_OK);
        EXPECT_TRUE(back == data);
        // The expected flush ends are the cuts plus the file's end, unless the last cut already is
        // the end. "At the file's end" keeps two ends, while "no cut but the end" gets one.
        std::vector<std::uint64_t> ends = c.cuts;
        if (ends.empty() || ends.back() != size) {
            ends.push_back(size);
        }
        ASSERT_EQ(result.flushEnds.size(), ends.size());
        std::uint64_t from = 0;
        // Offset 2 skips the two-byte zlib header, so each span between flush ends is raw deflate
        // that inflates alone to the bytes between two ends.
        std::uint64_t packedFrom = 2;
        for (std::size_t i = 0; i < ends.size(); ++i) {
            const std::optional<std::string> piece = inflateSegment(
                packed.substr(packedFrom, result.flushEnds[i] - packedFrom), ends[i] - from);
            ASSERT_TRUE(piece) << i;
            EXPECT_TRUE(*piece == data.substr(from, ends[i] - from)) << i;
            from = ends[i];
            packedFrom = result.flushEnds[i];
        }
        // After the last flush only six bytes follow, which include zlib's 4-byte Adler-32
        // trailer, so the final flush is followed by nothing but the stream's close.
        EXPECT_EQ(packed.size(), packedFrom + 6);
    }
}

// A failure while packing (here a source that vanished after the scan)
// must leave OUT_DIR as it was: new copies only ever sit in the staging
// folder, which goes away with the UpdateDirectory.
TEST(PackJob, FailureLeavesOutDirAsItWas) {
    TempDir dir;
    const fs::path release = dir / "release";
    const fs::path out = dir / "out";
    writeFileBytes(release / "a.txt", "first");
    writeFileBytes(release / "sub" / "b.txt", "second");
    writeFileBytes(out / "update.dat", "old manifest\n");

    const ReleaseScan scan = scanRelease(release.string());
    ASSERT_TRUE(scan.refusals.empty());
    ASSERT_EQ(scan.files.size(), 2u);
    // Removing b.txt after the scan makes a scanned source vanish before packing.
    fs::remove(release / "sub" / "b.txt");

    {
        UpdateDirectory directory(out.string());
        std::string error;
        ASSERT_TRUE(directory.open(error)) << error;
        ProgressMeter progress(scan.files.size(), 11, false);
        PackSettings settings;
        settings.jobs = 2;
        const PackResult result =
            packFiles(scan.files, {}, directory.path(), directory.stagingPath(), settings, progress);
        // Only b.txt fails; a.txt packs fine, yet the next lines show it never reaches OUT_DIR.
        ASSERT_EQ(result.errors.size(), 1u);
        EXPECT_NE(result.errors[0].find("\"sub/b.txt\": cannot open it"), std::string::npos) << result.errors[0];
        EXPECT_FALSE(fs::exists(out / "a.txt"));
        EXPECT_FALSE(fs::exists(out / "sub"));
    }
    // Once the UpdateDirectory is destroyed at the block's end, OUT_DIR holds only the old
    // manifest, byte for byte.
    EXPECT_EQ(listTree(out), std::set<std::string>{"update.dat"});
    EXPECT_EQ(readFileBytes(out / "update.dat"), "old manifest\n");
}

// Returns the permission bits together with setuid, setgid and sticky (07777), or 0 when stat
// fails, so a missing path never matches a real mode.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The folders a run makes, for OUT_DIR or for a packed copy, come out
// exactly 0755 whatever the umask; those above OUT_DIR stay as they were,
// and one already inside it is made searchable.
TEST(PackUpdateDirectory, MakesItsFoldersServable) {
    TempDir dir;
    const fs::path above = dir / "above";
    fs::create_directory(above);
    // The folder above OUT_DIR is set to 0700 so the test can see that the run does not widen it.
    fs::permissions(above, fs::perms::owner_all);
    // OUT_DIR lies two levels below above, so the run has to make both out and updates.
    const fs::path out = above / "out" / "updates";
    const fs::path release = dir / "release";
    writeFileBytes(release / "old" / "a.txt", "a");
    writeFileBytes(release / "new" / "deep" / "b.txt", "b");
    const ReleaseScan scan = scanRelease(release.string());
    ASSERT_TRUE(scan.refusals.empty());

    // Under umask 002 a folder made with mode 0777 would come out 0775, so getting 0755 shows that
    // the run sets the mode itself.
    const mode_t previousMask = umask(002);
    std::string error;
    bool committed = false;
    {
        UpdateDirectory directory(out.string());
        if (directory.open(error)) {
            fs::create_directory(out / "old");
            // old is made 0700 inside OUT_DIR before packing, so the 0755 expected later has to
            // come from the run.
            fs::permissions(out / "old", fs::perms::owner_all);
            ProgressMeter progress(scan.files.size(), 2, false);
            const PackResult result =
                packFiles(scan.files, {}, directory.path(), directory.stagingPath(), PackSettings{}, progress);
            // commit is reached only when packing had no errors.
            committed = result.errors.empty() && directory.commit(result.files, error);
        }
    }
    // The umask is put back before any ASSERT can return early, so a failure does not leave 002 in
    // place for later tests.
    umask(previousMask);
    ASSERT_TRUE(committed) << error;
    EXPECT_EQ(modeOf(above), 0700u);
    for (const fs::path& folder : {out.parent_path(), out, out / "old", out / "new", out / "new" / "deep"}) {
        EXPECT_EQ(modeOf(folder), 0755u) << folder;
    }
    // No staging folder is left behind after the commit, and update.dat is written beside the
    // packed copies.
    EXPECT_EQ(listTree(out), (std::set<std::string>{"update.dat", "old", "old/a.txt", "new", "new/deep",
                                                    "new/deep/b.txt"}));
}

// OUT_DIR that cannot be made names the folder that failed.
TEST(PackUpdateDirectory, NamesTheFolderItCannotMake) {
    TempDir dir;
    writeFileBytes(dir / "file", "in the way");
    // A regular file sits in the path, so making dir/file/a fails with ENOTDIR; the error names
    // that folder, not the full target.
    UpdateDirectory directory((dir / "file" / "a" / "b").string());
    std::string error;
    EXPECT_FALSE(directory.open(error));
    EXPECT_EQ(error, "cannot create \"" + (dir / "file" / "a").string() + "\": Not a directory");
}

// The second argument to parseArguments, 3 here, is what jobs comes out as without --jobs; every
// case that does not set it expects 3, and level defaults to 9.
TEST(PackOptions, ParsesTheCommandLine) {
    struct Case {
        std::vector<const char*> args;
        ParseOutcome outcome;
        int level;
        unsigned jobs;
        bool quiet = false;
        bool verbose = false;
    };
    const Case cases[] = {
        {{"r", "o"}, ParseOutcome::Run, 9, 3},
        // Short options bundle, and go anywhere before "--".
        {{"-qv", "r", "o"}, ParseOutcome::Run, 9, 3, true, true},
        {{"r", "-vq", "o"}, ParseOutcome::Run, 9, 3, true, true},
        {{"-v", "r", "o", "-q"}, ParseOutcome::Run, 9, 3, true, true},
        {{"-v", "r", "--", "-q"}, ParseOutcome::Run, 9, 3, false, true},
        {{"-qh", "r", "o"}, ParseOutcome::Help, 9, 3, true},
        {{"check", "-qh", "u"}, ParseOutcome::Help, 9, 3, true},
        {{"--level", "0", "--jobs", "2", "r", "o"}, ParseOutcome::Run, 0, 2},
        {{"--level=5", "--jobs=1", "r", "o"}, ParseOutcome::Run, 5, 1},
        {{"--", "-r", "o"}, ParseOutcome::Run, 9, 3},
        {{"--help", "r"}, ParseOutcome::Help, 9, 3},
        {{"--version"}, ParseOutcome::Version, 9, 3},
        {{"r"}, ParseOutcome::UsageError, 9, 3},
        {{"r", "o", "x"}, ParseOutcome::UsageError, 9, 3},
        {{"--level", "10", "r", "o"}, ParseOutcome::UsageError, 9, 3},
        {{"--level", "9x", "r", "o"}, ParseOutcome::UsageError, 9, 3},
        {{"--level", "-1", "r", "o"}, ParseOutcome::UsageError, 9, 3},
        {{"--jobs", "0", "r", "o"}, ParseOutcome::UsageError, 9, 3},
        {{"--jobs"}, ParseOutcome::UsageError, 9, 3},
        {{"--force=yes", "r", "o"}, ParseOutcome::UsageError, 9, 3},
        {{"--bogus", "r", "o"}, ParseOutcome::UsageError, 9, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(argumentsText(c.args));
        Options options;
        std::string error;
        const ParseOutcome outcome = parseArguments(c.args, 3, options, error);
        EXPECT_EQ(outcome, c.outcome);
        if (outcome == ParseOutcome::UsageError) {
            EXPECT_FALSE(error.empty());
        }
        if (outcome == ParseOutcome::Run) {
            EXPECT_EQ(options.level, c.level);
            EXPECT_EQ(options.jobs, c.jobs);
        }
        // quiet and verbose are checked for every outcome, so flags read before help or an error
        // are kept; for example -qh gives Help with quiet set.
        EXPECT_EQ(options.quiet, c.quiet);
        EXPECT_EQ(options.verbose, c.verbose);
    }
    Options options;
    std::string error;
    // After "--", "-q" is a plain argument and becomes OUT_DIR.
    ASSERT_EQ(parseArguments({"-v", "r", "--", "-q"}, 3, options, error), ParseOutcome::Run);
    EXPECT_EQ(options.outDir, "-q");
}

// Every usage error reads exactly as the publisher documents and scripts
// may match it.
TEST(PackOptions, SaysExactlyWhatIsWrong) {
    struct Case {
        std::vector<const char*> args;
        std::string error;
    };
    const Case cases[] = {
        {{}, "RELEASE_DIR and OUT_DIR are needed"},
        {{"r", "o", "x"}, "too many arguments"},
        {{"--level"}, "--level needs a value"},
        {{"--level=", "r", "o"}, "--level must be a number from 0 to 9, not ''"},
        {{"--jobs", "2000", "r", "o"}, "--jobs must be a number from 1 to 1024, not '2000'"},
        {{"--chunk-min-file", "2147483648", "r", "o"},
         "--chunk-min-file must be a number of bytes below 2 GiB, not '2147483648'"},
        {{"--sign"}, "--sign needs the secret key file"},
        {{"--sign", "", "r", "o"}, "--sign needs the secret key file"},
        {{"--sign", "k", "--release", "x", "r", "o"},
         "--release must be a whole number from 0 to 18446744073709551615, not 'x'"},
        {{"--sign", "k", "--expires=5x", "r", "o"},
         "--expires must be a number of days or hours such as 30d or 12h (1h to 3650d), not '5x'"},
        {{"--expires", "2d", "r", "o"}, "--release, --expires and --allow-older-release need --sign"},
        {{"--force=1", "r", "o"}, "--force takes no value"},
        {{"--bogus=1", "r", "o"}, "--bogus takes no value"},
        {{"-q=1", "r", "o"}, "unknown option '-='"},
        {{"--bogus", "--help"}, "unknown option '--bogus'"},
        {{"-x", "r", "o"}, "unknown option '-x'"},
        {{"-qx", "r", "o"}, "unknown option '-x'"},
        // Only whole names: no abbreviation, ambiguous or not.
        {{"--verb", "r", "o"}, "unknown option '--verb'"},
        {{"--delta", "1", "r", "o"}, "unknown option '--delta'"},
        {{"--lev"}, "unknown option '--lev'"},
        {{"check", "-x", "u"}, "unknown option '-x'"},
        {{"keygen", "--he", "f"}, "keygen takes no option '--he'"},
        {{"keygen", "--help=1", "f"}, "keygen takes no option '--help=1'"},
        {{"keygen", "-x", "f"}, "keygen takes no option '-x'"},
        {{"keygen"}, "keygen needs exactly one SECRET_FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(argumentsText(c.args));
        Options options;
        std::string error;
        // Here the default jobs is 1; every case must fail with exactly the documented message.
        EXPECT_EQ(parseArguments(c.args, 1, options, error), ParseOutcome::UsageError);
        EXPECT_EQ(error, c.error);
    }
}

// Every number option reads its value the same way: whole decimal digits
// with no sign, space or leading zero, within its range.
TEST(PackOptions, EveryNumberOptionReadsNumbersAlike) {
    struct Case {
        std::vector<const char*> before;  // what the option needs beside it
        const char* option;
        const char* inRange;
    };
    const Case cases[] = {
        {{}, "--level", "9"},
        {{}, "--jobs", "9"},
        {{}, "--delta-depth", "9"},
        {{}, "--chunk-min-file", "9"},
        {{"--sign", "k"}, "--release", "9"},
        {{"check"}, "--sample", "9"},
        {{"check"}, "--transfers", "9"},
    };
    for (const Case& c : cases) {
        // check takes a single positional argument, so "o" is appended only for the pack command.
        const bool check = !c.before.empty() && std::string(c.before[0]) == "check";
        // The rejected values are a leading zero, a sign, spaces on either side, trailing junk and
        // an empty string.
        for (const char* value : {c.inRange, "09", "+9", " 9", "9 ", "9x", ""}) {
            std::vector<const char*> args = c.before;
            args.insert(args.end(), {c.option, value, "r"});
            if (!check) {
                args.push_back("o");
            }
            SCOPED_TRACE(argumentsText(args));
            Options options;
            std::string error;
            const ParseOutcome outcome = parseArguments(args, 1, options, error);
            if (std::string(value) == c.inRange) {
                EXPECT_EQ(outcome, check ? ParseOutcome::Check : ParseOutcome::Run) << error;
            } else {
                EXPECT_EQ(outcome, ParseOutcome::UsageError);
                // rfind at position 0 checks that the error starts with the option's name followed
                // by " must be ".
                EXPECT_EQ(error.rfind(std::string(c.option) + " must be ", 0), 0u) << error;
                // The rejected value is quoted back unchanged, spaces included.
                EXPECT_NE(error.find(std::string(", not '") + value + "'"), std::string::npos) << error;
            }
        }
    }
    Options options;
    std::string error;
    // "09" would read as 9 as a number, yet it is refused with the full message.
    EXPECT_EQ(parseArguments({"--level", "09", "r", "o"}, 1, options, error), ParseOutcome::UsageError);
    EXPECT_EQ(error, "--level must be a number from 0 to 9, not '09'");
    EXPECT_EQ(parseArguments({"--sign", "k", "--release", "09", "r", "o"}, 1, options, error),
              ParseOutcome::UsageError);
    EXPECT_EQ(error, "--release must be a whole number from 0 to 18446744073709551615, not '09'");
}

// The publisher's files are created, never written through whatever is
// already at their path, and come out with exactly the mode asked for.
TEST(PackNewFiles, NeverReplaceAnythingAndGetTheirExactMode) {
    TempDir dir;
    const fs::path taken = dir.path() / "taken";
    writeFileBytes(taken, "before");
    const fs::path link = dir.path() / "link";
    // The link points to a path that does not exist, so following it would create "nowhere".
    fs::create_symlink(dir.path() / "nowhere", link);
    for (const fs::path& path : {taken, link}) {
        SCOPED_TRACE(path.string());
        // errno is cleared first so that EEXIST afterwards can only have come from writeNewFile.
        errno = 0;
        EXPECT_FALSE(writeNewFile(path.string(), kServedFileMode, "after", 5, FileFlush::Fsync));
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(readFileBytes(taken), "before");
    // "nowhere" still does not exist, so the link was not followed.
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));

    // Under umask 077 the group and other bits would be stripped, so seeing kServedFileMode and
    // kServedFolderMode shows the modes are set explicitly.
    const mode_t previousMask = umask(077);
    const fs::path fresh = dir.path() / "fresh";
    const bool written = writeNewFile(fresh.string(), kServedFileMode, "bytes", 5, FileFlush::None);
    const bool folderMade = makeFolder((dir.path() / "folder").string(), kServedFolderMode);
    // The umask is restored before the ASSERTs, for the same reason as in the servable-folders
    // test.
    umask(previousMask);
    ASSERT_TRUE(written);
    ASSERT_TRUE(folderMade);
    EXPECT_EQ(readFileBytes(fresh), "bytes");
    struct stat info {};
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, kServedFileMode);
    ASSERT_EQ(stat((dir.path() / "folder").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, kServedFolderMode);
}

}  // namespace
