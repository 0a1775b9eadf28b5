// Stale files fetched by the chunks they lack, as range requests on their
// fully flushed packed files, against a real nginx serving those and the
// index: the patch kinds a game sees (edits here and there, an insertion, a
// region rewritten, files renamed into each other), segments and indexes
// that lie, a server that ignores ranges, and a pass killed while it
// assembles.

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "format/content_chunker.h"
#include "support/chunk_store.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using FileSet = std::map<std::string, std::string>;

constexpr std::size_t kPackSize = 8 * 1024 * 1024;

// A data pack: runs of noise between runs of text that compresses about
// fourfold, of uneven lengths, so both kinds of region cross chunk cuts.
std::string dataPack(std::size_t size, std::uint32_t seed) {
    std::string pack;
    pack.reserve(size + 256 * 1024);
    std::uint32_t state = seed * 2654435761u + 1;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    while (pack.size() < size) {
        const std::size_t run = 20 * 1024 + next() % (180 * 1024);
        if (next() % 2 == 0) {
            pack += pseudoRandomBytes(run, next());
        } else {
            const std::size_t end = pack.size() + run;
            while (pack.size() < end) {
                pack += "entity " + std::to_string(next() % 5000) + " at " +
                        std::to_string(next() % 1000) + "," + std::to_string(next() % 100) + "\n";
            }
        }
    }
    pack.resize(size);
    return pack;
}

std::string withEdit(std::string bytes, std::size_t at, std::size_t length, std::uint32_t seed) {
    bytes.replace(at, length, pseudoRandomBytes(length, seed));
    return bytes;
}

// Two releases and what the pass between them may fetch.
struct Patch {
    FileSet before;  // installed
    FileSet after;   // published
    std::uint64_t budget = 0;
    std::string budgetText;
    bool wholeExpected = false;  // by chunks would cost more
    // The installed files are recorded in the state file, as if the updater
    // had installed them; what the pass leaves besides the published files.
    bool recordBefore = false;
    std::vector<std::string> alsoLeft;
};

std::uint64_t packedSize(const std::string& bytes) { return flushedStreamOf(bytes).size(); }

Patch patchOf(FileSet before, FileSet after) {
    Patch patch;
    patch.before = std::move(before);
    patch.after = std::move(after);
    return patch;
}

Patch fivePercentOf(FileSet before, FileSet after) {
    Patch patch = patchOf(std::move(before), std::move(after));
    std::uint64_t packed = 0;
    for (const auto& [name, bytes] : patch.after) {
        if (patch.before.count(name) == 0 || patch.before.at(name) != bytes) {
            packed += packedSize(bytes);
        }
    }
    patch.budget = packed / 20;
    patch.budgetText = "5 % of the packed files";
    return patch;
}

struct PatchCase {
    const char* name;
    Patch (*make)();
};

const PatchCase kPatchCases[] = {
    // About one 4 KiB edit per 4 MiB, as 100 in a 1 GB pack.
    {"ScatteredEdits",
     [] {
         const std::string old = dataPack(kPackSize, 1);
         std::string changed = withEdit(old, kPackSize / 3, 4096, 11);
         changed = withEdit(changed, 2 * kPackSize / 3 + 777, 4096, 12);
         return fivePercentOf({{"data/a.pak", old}}, {{"data/a.pak", changed}});
     }},
    {"InsertedNearTheStart",
     [] {
         const std::string old = dataPack(kPackSize, 2);
         std::string changed = old;
         changed.insert(100 * 1024 + 5, pseudoRandomBytes(16 * 1024, 21));
         return fivePercentOf({{"data/a.pak", old}}, {{"data/a.pak", changed}});
     }},
    // Four times the size of the others: the chunks cut through at the
    // region's two ends weigh as little against it as in a large pack.
    {"TenPercentRewritten",
     [] {
         const std::string old = dataPack(4 * kPackSize, 3);
         const std::size_t at = 4 * old.size() / 10;
         const std::string region = dataPack(old.size() / 10, 31);
         std::string changed = old;
         changed.replace(at, region.size(), region);
         Patch patch = patchOf({{"data/a.pak", old}}, {{"data/a.pak", changed}});
         patch.budget = packedSize(region) * 13 / 10;
         patch.budgetText = "1.3 x the changed region packed";
         return patch;
     }},
    // Two files renamed into each other: every byte is in the other's old
    // copy, which the same pass replaces.
    {"RenamedIntoEachOther",
     [] {
         const std::string first = dataPack(kPackSize, 4);
         const std::string second = dataPack(kPackSize / 2, 5);
         return fivePercentOf({{"a.pak", first}, {"b.pak", second}},
                              {{"a.pak", second}, {"b.pak", first}});
     }},
    // Renamed in the release: the old name is no longer listed, but the
    // updater installed it, so its chunks are still found there.
    {"RenamedAway",
     [] {
         const std::string moved = dataPack(kPackSize, 8);
         Patch patch = fivePercentOf({{"old/a.pak", moved}}, {{"new/a.pak", moved}});
         patch.recordBefore = true;
         patch.alsoLeft = {"old/a.pak"};  // removing it is off in this build
         return patch;
     }},
    // Nothing local holds its chunks: the whole file is fewer bytes.
    {"NewFileWithNothingLocal",
     [] {
         const std::string kept = dataPack(kPackSize / 4, 6);
         const std::string added = dataPack(kPackSize / 2, 7);
         Patch patch = patchOf({{"a.pak", kept}}, {{"a.pak", kept}, {"c.pak", added}});
         patch.budget = packedSize(added);
         patch.budgetText = "the packed file";
         patch.wholeExpected = true;
         return patch;
     }},
};

void PrintTo(const PatchCase& patch, std::ostream* out) { *out << patch.name; }

void publishChunked(UpdateDirectory& site, ChunkStore& store, const FileSet& files) {
    for (const auto& [name, bytes] : files) {
        site.add(name, bytes);
        store.add(name, bytes);
    }
}

void install(const Installation& game, const FileSet& files) {
    for (const auto& [name, bytes] : files) {
        game.put(name, bytes);
    }
}

::testing::AssertionResult installedAre(const Installation& game, const FileSet& files) {
    for (const auto& [name, bytes] : files) {
        if (!game.exists(name) || game.read(name) != bytes) {
            return ::testing::AssertionFailure() << name << " is not as published";
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> namesWith(const FileSet& files, std::vector<std::string> extra) {
    for (const auto& [name, bytes] : files) {
        extra.push_back(name);
    }
    std::sort(extra.begin(), extra.end());
    return extra;
}

// Chunks come as single ranges of a packed file.
bool isChunkRequest(const AccessLogEntry& entry) {
    return !entry.range.empty() && entry.range.find(',') == std::string::npos;
}

// Requests for the whole file at path (no range).
std::size_t wholeRequests(const std::vector<AccessLogEntry>& log, const std::string& path) {
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const AccessLogEntry& entry) {
        return entry.path == path && entry.range.empty();
    }));
}

// Body bytes of the requests for files and chunks (not update.dat/update.idx).
std::uint64_t contentBytes(const std::vector<AccessLogEntry>& log) {
    std::uint64_t total = 0;
    for (const AccessLogEntry& entry : log) {
        if (entry.path != "/update.dat" && entry.path != "/update.idx") {
            total += static_cast<std::uint64_t>(entry.bodyBytes);
        }
    }
    return total;
}

class ChunkedPatch : public ::testing::TestWithParam<PatchCase> {};

TEST_P(ChunkedPatch, InstallsTheReleaseFetchingLittleMoreThanWhatChanged) {
    const Patch patch = GetParam().make();
    NginxServer server;
    UpdateDirectory site(server.root());
    ChunkStore store(site);
    publishChunked(site, store, patch.after);
    site.write();
    store.write();
    Installation game;
    install(game, patch.before);
    if (patch.recordBefore) {
        std::string state = "quorvel-state 1\n";
        for (const auto& [name, bytes] : patch.before) {
            state += "file " + std::to_string(bytes.size()) + " " + crcHexText(crcOf(bytes)) + " " + name + "\n";
        }
        game.put(".quorvel/state", state);
    }

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_TRUE(game.logMessages().empty()) << ::testing::PrintToString(game.logMessages());
    EXPECT_TRUE(installedAre(game, patch.after));
    std::vector<std::string> left = patch.alsoLeft;
    left.push_back("update.dat");
    EXPECT_EQ(game.files(), namesWith(patch.after, left));
    const std::vector<AccessLogEntry> log = server.accessLog();
    const std::uint64_t fetched = contentBytes(log);
    std::cout << "[ FETCHED  ] " << fetched << " bytes of files and chunks; allowed "
              << patch.budget << " (" << patch.budgetText << ")\n";
    EXPECT_LE(fetched, patch.budget) << ::testing::PrintToString(pathsOf(log));
    for (const AccessLogEntry& entry : log) {
        const bool wholeFile = patch.after.count(entry.path.substr(1)) != 0 && entry.range.empty();
        EXPECT_TRUE(patch.wholeExpected ? !isChunkRequest(entry) : !wholeFile) << entry.path << " " << entry.range;
    }
    for (const AccessLogEntry& entry : log) {
        EXPECT_TRUE(entry.status == (isChunkRequest(entry) ? 206 : 200)) << entry.path << " " << entry.status;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChunkedPatch, ::testing::ValuesIn(kPatchCases),
                         [](const ::testing::TestParamInfo<PatchCase>& info) {
                             return std::string(info.param.name);
                         });

// One release step for the tests below: a.pak edited in its middle, b.pak
// current, both chunked.
struct EditedPack {
    std::string before = dataPack(kPackSize / 2, 8);
    std::string after = withEdit(before, kPackSize / 4, 64 * 1024, 81);
    std::string other = dataPack(kPackSize / 2, 9);
};

// The chunks of after that before lacks: the ones a pass fetches.
std::vector<IndexedChunk> fetchedChunks(const std::string& before, const std::string& after) {
    std::set<ChunkName> local;
    for (const IndexedChunk& chunk : chunkedFileOf(before).chunks) {
        local.insert(chunk.name);
    }
    std::vector<IndexedChunk> missing;
    for (const IndexedChunk& chunk : chunkedFileOf(after).chunks) {
        if (local.count(chunk.name) == 0) {
            missing.push_back(chunk);
        }
    }
    return missing;
}

// A lie told by the store or the index, and what the log then says.
struct LieCase {
    const char* name;
    void (*lie)(UpdateDirectory& site, ChunkStore& store, const EditedPack& pack);
    std::vector<std::string> log;
    bool fetchedWhole = true;  // a.pak ends up requested whole
};

std::string replaceLine(const std::string& text, const std::string& start,
                        const std::string& replacement) {
    const std::size_t at = text.find("\n" + start);
    if (at == std::string::npos) {
        throw std::runtime_error("no line " + start);
    }
    const std::size_t end = text.find('\n', at + 1);
    return text.substr(0, at + 1) + replacement + text.substr(end);
}

const LieCase kLieCases[] = {
    // Two fetched chunks' segments told apart at the wrong byte: neither
    // ends at its full flush.
    {"SegmentBoundariesMoved",
     [](UpdateDirectory&, ChunkStore& store, const EditedPack& pack) {
         const IndexedChunk wanted = fetchedChunks(pack.before, pack.after).front();
         std::vector<IndexedChunk>& chunks = store.index().files["a.pak"].chunks;
         for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
             if (chunks[i].name == wanted.name) {
                 chunks[i].packedLength += 3;
                 chunks[i + 1].packedOffset += 3;
                 chunks[i + 1].packedLength -= 3;
                 break;
             }
         }
     },
     {"Chunks unusable, fetching whole: a.pak - chunk *: *"}},
    {"ChunkOfOtherBytesUnderItsName",
     [](UpdateDirectory&, ChunkStore& store, const EditedPack& pack) {
         const IndexedChunk wanted = fetchedChunks(pack.before, pack.after).front();
         for (IndexedChunk& listed : store.index().files["a.pak"].chunks) {
             if (listed.name == wanted.name) {
                 listed.name.fill(0x42);
             }
         }
     },
     {"Chunks unusable, fetching whole: a.pak - chunk 4242*: its bytes do not match its name"}},
    {"ChunksOfOtherBytesWithTheRightSizeAndCrc",
     [](UpdateDirectory&, ChunkStore& store, const EditedPack& pack) {
         // The old version's chunks (all local) under the new size and CRC.
         ChunkedFile& listed = store.index().files["a.pak"];
         listed.chunks = chunkedFileOf(pack.before).chunks;
     },
     {"Chunks unusable, fetching whole: a.pak - the assembled file failed its checks"}},
    {"SizeOrCrcUnlikeTheManifest",
     [](UpdateDirectory&, ChunkStore& store, const EditedPack&) {
         store.index().files["a.pak"].crc ^= 1;
     },
     {"Chunks unusable, fetching whole: a.pak - the chunk index lists another size or CRC"}},
    // A current file said to hold the changed chunks: each is found not
    // to be there as it is copied, and fetched instead.
    {"CurrentFileSaidToHoldTheChunks",
     [](UpdateDirectory&, ChunkStore& store, const EditedPack& pack) {
         ChunkedFile claimed = chunkedFileOf(pack.after);
         ChunkedFile& other = store.index().files["b.pak"];
         other.chunks.clear();
         std::uint64_t offset = 0;
         for (const IndexedChunk& chunk : claimed.chunks) {
             if (offset + chunk.length > other.size) {
                 break;
             }
             other.chunks.push_back(IndexedChunk{chunk.name, offset, chunk.length, chunk.packedOffset,
                                                 chunk.packedLength});
             offset += chunk.length;
         }
         // The rest of b.pak as one last short chunk, so the entry adds up.
         while (offset < other.size) {
             const auto length = static_cast<std::uint32_t>(
                 std::min<std::uint64_t>(other.size - offset, chunking::kMaxChunk));
             other.chunks.push_back(IndexedChunk{claimed.chunks[0].name, offset, length, 0, 1000});
             offset += length;
         }
         // Segments that run on, as the index must list them.
         std::uint64_t packedOffset = chunkIndex::kFirstSegmentOffset;
         for (IndexedChunk& chunk : other.chunks) {
             chunk.packedOffset = packedOffset;
             packedOffset += chunk.packedLength;
         }
     },
     {},
     false},
    {"OffsetsThatDoNotRun",
     [](UpdateDirectory&, ChunkStore& store, const EditedPack&) {
         const std::string text = store.indexText();
         const std::size_t chunkLine = text.find("\nchunk ") + 1;
         const std::size_t next = text.find("\nchunk ", chunkLine) + 1;
         std::string second = text.substr(next, text.find('\n', next) - next);
         // "chunk HEX OFFSET LENGTH PACKED": the offset moved by one.
         const std::size_t offsetAt = second.find(' ', 6) + 1;
         const std::size_t offsetEnd = second.find(' ', offsetAt);
         const auto offset = std::stoull(second.substr(offsetAt, offsetEnd - offsetAt));
         second.replace(offsetAt, offsetEnd - offsetAt, std::to_string(offset + 1));
         store.writeRawIndex(replaceLine(text, second.substr(0, 70), second));
     },
     {"Chunk index unusable, files fetched whole: *"}},
    {"LengthsBeyondTheFile",
     [](UpdateDirectory&, ChunkStore& store, const EditedPack& pack) {
         std::string text = store.indexText();
         const std::string size = std::to_string(pack.after.size());
         const std::string bigger = std::to_string(pack.after.size() + 4096);
         const std::size_t at = text.find("file " + size + " ");
         text.replace(at, 5 + size.size(), "file " + bigger);
         store.writeRawIndex(text);
     },
     {"Chunk index unusable, files fetched whole: *"}},
};

void PrintTo(const LieCase& lie, std::ostream* out) { *out << lie.name; }

class LyingChunks : public ::testing::TestWithParam<LieCase> {};

TEST_P(LyingChunks, NothingUnverifiedIsInstalled) {
    const LieCase& lie = GetParam();
    const EditedPack pack;
    NginxServer server;
    UpdateDirectory site(server.root());
    ChunkStore store(site);
    publishChunked(site, store, {{"a.pak", pack.after}, {"b.pak", pack.other}});
    site.write();
    lie.lie(site, store, pack);
    if (!site.root().empty() && !fs::exists(site.root() / "update.idx")) {
        store.write();
    }
    Installation game;
    install(game, {{"a.pak", pack.before}, {"b.pak", pack.other}});

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_TRUE(matchEachInOrder(game.logMessages(), lie.log));
    EXPECT_TRUE(installedAre(game, {{"a.pak", pack.after}, {"b.pak", pack.other}}));
    std::vector<std::string> left = game.logFiles();
    left.insert(left.end(), {"a.pak", "b.pak", "update.dat"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(game.files(), left);
    const std::vector<AccessLogEntry> log = server.accessLog();
    EXPECT_EQ(wholeRequests(log, "/a.pak") == 1, lie.fetchedWhole) << ::testing::PrintToString(pathsOf(log));
}

INSTANTIATE_TEST_SUITE_P(Lies, LyingChunks, ::testing::ValuesIn(kLieCases),
                         [](const ::testing::TestParamInfo<LieCase>& info) {
                             return std::string(info.param.name);
                         });

// A server (or cache) that answers every range with the whole file: that
// answer is the file's transfer, checked as a whole file, not fetched again.
TEST(ChunkedRanges, AServerThatIgnoresRangesHasItsWholeAnswerTaken) {
    const EditedPack pack;
    TempDir served;
    UpdateDirectory site(served.path());
    ChunkStore store(site);
    publishChunked(site, store, {{"a.pak", pack.after}, {"b.pak", pack.other}});
    site.write();
    store.write();
    NginxOptions options;
    options.root = served.path();
    options.ignoreRange = true;
    NginxServer server(options);
    Installation game;
    install(game, {{"a.pak", pack.before}, {"b.pak", pack.other}});

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_TRUE(matchEachInOrder(game.logMessages(),
                                 {"Chunks unusable, fetching whole: a.pak - the server sent the whole "
                                  "file for a range, which is taken as its transfer"}));
    EXPECT_TRUE(installedAre(game, {{"a.pak", pack.after}, {"b.pak", pack.other}}));
    const std::vector<AccessLogEntry> log = server.accessLog();
    EXPECT_EQ(wholeRequests(log, "/a.pak"), 0u);
    const auto answeredWhole = std::count_if(log.begin(), log.end(), [](const AccessLogEntry& entry) {
        return entry.path == "/a.pak" && entry.status == 200;
    });
    EXPECT_GE(answeredWhole, 1) << ::testing::PrintToString(pathsOf(log));
}

// The chunk names (64 hex) staged in the game's staging folder.
std::set<std::string> stagedChunks(const Installation& game) {
    std::set<std::string> names;
    for (const std::string& name : game.files()) {
        if (matchesWildcard(name, ".quorvel/*.chunk")) {
            names.insert(name.substr(9, 64));
        }
    }
    return names;
}

std::uintmax_t newFileBytes(const Installation& game) { return game.largestFileMatching(".quorvel/*.new"); }

// Killed while chunks arrive and while the new file is being assembled:
// the file is its old version, and the next run fetches only the chunks
// not yet staged.
TEST(ChunkedResume, KilledWhileAssemblingTheNextRunFetchesOnlyWhatIsMissing) {
    const std::string before = dataPack(kPackSize, 10);
    const std::size_t at = 4 * kPackSize / 10;
    std::string after = before;
    after.replace(at, kPackSize / 10, dataPack(kPackSize / 10, 101));
    TempDir served;
    UpdateDirectory site(served.path());
    ChunkStore store(site);
    publishChunked(site, store, {{"a.pak", after}});
    site.write();
    store.write();
    NginxOptions slowOptions;
    slowOptions.root = served.path();
    slowOptions.limitRate = "48k";  // about a second per chunk
    NginxServer slow(slowOptions);
    NginxOptions fastOptions;
    fastOptions.root = served.path();
    NginxServer fast(fastOptions);

    struct Moment {
        const char* label;
        bool (*reached)(const Installation& game);
    };
    const Moment moments[] = {
        {"three chunks staged",
         [](const Installation& game) { return stagedChunks(game).size() >= 3; }},
        // The changed region starts at 40 %: the copy of what precedes it
        // is done and the assembly waits for fetched chunks there.
        {"new file a third assembled, a chunk staged",
         [](const Installation& game) {
             return newFileBytes(game) >= kPackSize / 3 && !stagedChunks(game).empty();
         }},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.label);
        Installation game;
        install(game, {{"a.pak", before}});
        const auto updater = game.start(slow.httpsUrl(), slow.caFile());
        const auto started = std::chrono::steady_clock::now();
        bool stopped = false;
        while (updater->running() && std::chrono::steady_clock::now() - started < kRunBound) {
            if (moment.reached(game)) {
                stopped = updater->sendSignal(SIGKILL);
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
        updater->waitOrKill(30s);
        ASSERT_TRUE(stopped) << "the moment never came";
        EXPECT_EQ(game.read("a.pak"), before) << "neither old nor new";
        const std::set<std::string> staged = stagedChunks(game);
        EXPECT_FALSE(staged.empty());
        const std::size_t servedBefore = fast.accessLog().size();

        const UpdaterRun next = game.run(fast.httpsUrl(), fast.caFile());

        ASSERT_TRUE(next.status.exitedWith(0)) << next.status << "\n" << next.stderrText;
        EXPECT_TRUE(game.logMessages().empty()) << ::testing::PrintToString(game.logMessages());
        EXPECT_TRUE(installedAre(game, {{"a.pak", after}}));
        EXPECT_EQ(game.files(), (std::vector<std::string>{"a.pak", "update.dat"}));
        std::vector<AccessLogEntry> rerun = fast.accessLog();
        rerun.erase(rerun.begin(), rerun.begin() + static_cast<long>(servedBefore));
        std::size_t chunksFetched = 0;
        // Only chunks not staged yet are asked for: no range starts at a
        // staged chunk's segment (one may lie in a small gap fetched
        // between two missing ones), and the bytes come to the missing
        // chunks' and at most a gap per range more.
        std::uint64_t missingBytes = 0;
        for (const IndexedChunk& chunk : fetchedChunks(before, after)) {
            missingBytes += staged.count(chunkNameHex(chunk.name)) == 0 ? chunk.packedLength : 0;
        }
        std::uint64_t rangeBytes = 0;
        for (const AccessLogEntry& entry : rerun) {
            for (const IndexedChunk& chunk : store.index().files.at("a.pak").chunks) {
                if (staged.count(chunkNameHex(chunk.name)) != 0 && isChunkRequest(entry)) {
                    EXPECT_NE(rangeStart(entry.range), chunk.packedOffset)
                        << entry.range << " asks for a chunk staged already";
                }
            }
            EXPECT_FALSE(entry.path == "/a.pak" && entry.range.empty()) << "fetched whole";
            chunksFetched += isChunkRequest(entry) ? 1 : 0;
            rangeBytes += isChunkRequest(entry) ? static_cast<std::uint64_t>(entry.bodyBytes) : 0;
        }
        EXPECT_LE(rangeBytes, missingBytes + chunksFetched * 64 * 1024);
        std::cout << "[ RESUMED  ] at " << moment.label << ": " << staged.size()
                  << " chunks staged, " << chunksFetched << " fetched by the rerun\n";
        EXPECT_GT(chunksFetched, 0u);
    }
}

}  // namespace

namespace {

// The index's entry of the kept chunk lists for name, or none.
std::optional<ChunkedFile> keptListOf(const Installation& game, const std::string& name) {
    ChunkIndex kept;
    std::string error;
    if (!game.exists(".quorvel/chunks") ||
        !parseChunkIndex(game.read(".quorvel/chunks"), ChunkIndexLimits{}, kept, error) ||
        kept.files.count(name) == 0) {
        return std::nullopt;
    }
    return kept.files.at(name);
}

// Three releases of one pack: the first patch cuts the old copy into chunks
// and keeps the index's lists; the second takes the old copy's chunks from
// them. Lists that lie about the copy cost fetches, never wrong bytes.
TEST(KeptChunkLists, TheNextPatchFindsTheOldCopysChunksFromTheListsKept) {
    const std::string first = dataPack(kPackSize / 2, 13);
    const std::string second = withEdit(first, kPackSize / 8, 64 * 1024, 131);
    const std::string third = withEdit(second, 3 * kPackSize / 8, 64 * 1024, 133);
    const struct {
        const char* what;
        bool listsLie;
    } cases[] = {{"lists as kept", false}, {"lists whose chunks are swapped", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Installation game;
        install(game, {{"a.pak", first}});
        NginxServer server;
        UpdateDirectory site(server.root());
        ChunkStore store(site);
        publishChunked(site, store, {{"a.pak", second}});
        site.write();
        store.write();
        const UpdaterRun patched = game.run(server.httpsUrl(), server.caFile());
        ASSERT_TRUE(patched.status.exitedWith(0)) << patched.status << "\n" << patched.stderrText;
        ASSERT_TRUE(installedAre(game, {{"a.pak", second}}));
        const std::optional<ChunkedFile> kept = keptListOf(game, "a.pak");
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->size, second.size());
        EXPECT_EQ(kept->crc, crcOf(second));
        if (c.listsLie) {
            // The next release's own chunks, claimed to be in the copy
            // installed now (same size, its CRC-32): all of them local.
            ChunkIndex lying;
            lying.files["a.pak"] = chunkedFileOf(third);
            lying.files["a.pak"].crc = crcOf(second);
            ASSERT_EQ(third.size(), second.size());
            std::string text, error;
            ASSERT_TRUE(formatChunkIndex(lying, text, error)) << error;
            game.put(".quorvel/chunks", text);
        }
        site.change("a.pak", third);
        store.add("a.pak", third);
        site.write();
        store.write();
        const std::size_t servedBefore = server.accessLog().size();

        const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

        ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
        EXPECT_TRUE(installedAre(game, {{"a.pak", third}}));
        EXPECT_EQ(game.files(), (std::vector<std::string>{"a.pak", "update.dat"}));
        std::vector<AccessLogEntry> log = server.accessLog();
        log.erase(log.begin(), log.begin() + static_cast<long>(servedBefore));
        std::uint64_t missing = 0;
        for (const IndexedChunk& chunk : fetchedChunks(second, third)) {
            missing += chunk.packedLength;
        }
        const std::uint64_t fetched = contentBytes(log);
        // Lying lists cost what they hid: the chunks that differ are
        // found out as they are copied, and fetched then.
        EXPECT_GT(fetched, 0u);
        if (!c.listsLie) {
            EXPECT_EQ(wholeRequests(log, "/a.pak"), 0u);
            EXPECT_LE(fetched, missing + 2 * 64 * 1024);
        }
        const std::optional<ChunkedFile> next = keptListOf(game, "a.pak");
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->crc, crcOf(third));
    }
}

}  // namespace
