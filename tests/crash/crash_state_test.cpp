// Power cuts during an install batch and during a state file write. One
// pass of the console updater runs with a recorder (fs_recorder.c) under
// it, which notes every rename, removal, file flush, folder flush and file
// system flush, with the bytes each renamed or flushed file held. From that
// order every state a power cut may leave is built:
//
//   cut after operation k (every k) ─► renames and removals a later folder
//   flush (or file system flush) covered are on disk; each of the others
//   present or absent ─► a file renamed in before its bytes were flushed
//   holds them cut at any 4 KiB block, or none of them
//
// and for each state: every listed file is old or new, the state file is
// one the pass wrote whole (or the one before), and the next pass, against
// the same server, completes and leaves every file new. The release patches
// its large file by a delta, so the rebuilt file, written through a mapping,
// is among the renamed files whose bytes a cut may tear.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/delta_store.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 4096;
// All subsets of the renames not yet covered by a flush up to this many;
// beyond it, every prefix and every single one left out.
constexpr std::size_t kMaxSubsetRenames = 5;

using Tree = std::map<std::string, std::string>;  // relative path -> bytes

struct Operation {
    enum class Kind { Rename, Unlink, FileFlush, FolderFlush, SystemFlush, Mkdir } kind;
    std::string path;    // the target of a rename
    std::string source;  // of a rename
    std::string bytes;   // what a renamed or flushed file held
    Tree held;           // SystemFlush: every file then
};

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::vector<Operation> readTrace(const fs::path& folder) {
    std::vector<Operation> operations;
    std::ifstream trace(folder / "trace");
    std::string line;
    const auto blob = [&](const std::string& number) {
        return number == "-1" ? std::string() : readFileBytes(folder / ("blob-" + number));
    };
    while (std::getline(trace, line)) {
        std::istringstream words(line);
        std::string kind, first, second, third;
        words >> kind >> first >> second >> third;
        Operation operation{};
        if (kind == "rename") {
            operation = {Operation::Kind::Rename, second, first, blob(third), {}};
        } else if (kind == "unlink") {
            operation = {Operation::Kind::Unlink, first, {}, {}, {}};
        } else if (kind == "fsync") {
            operation = {Operation::Kind::FileFlush, first, {}, blob(second), {}};
        } else if (kind == "fsyncdir") {
            operation = {Operation::Kind::FolderFlush, first == "." ? "." : first, {}, {}, {}};
        } else if (kind == "syncfs") {
            operation = {Operation::Kind::SystemFlush, {}, {}, {}, {}};
        } else if (kind == "held") {
            if (!operations.empty() && operations.back().kind == Operation::Kind::SystemFlush) {
                operations.back().held[first] = blob(second);
            }
            continue;
        } else if (kind == "mkdir") {
            operation = {Operation::Kind::Mkdir, first, {}, {}, {}};
        } else {
            ADD_FAILURE() << "unknown trace line: " << line;
            continue;
        }
        operations.push_back(std::move(operation));
    }
    return operations;
}

bool isNameChange(const Operation& operation) {
    return operation.kind == Operation::Kind::Rename || operation.kind == Operation::Kind::Unlink;
}

// A rename or removal at index is on disk once a later flush of its folder
// (or of the file system) completed before the cut.
bool nameDurable(const std::vector<Operation>& operations, std::size_t index, std::size_t cut) {
    const std::string folder = folderOf(operations[index].path);
    for (std::size_t later = index + 1; later < cut; ++later) {
        const Operation& flush = operations[later];
        if (flush.kind == Operation::Kind::SystemFlush ||
            (flush.kind == Operation::Kind::FolderFlush && flush.path == folder)) {
            return true;
        }
    }
    return false;
}

// The bytes a rename at index put in place are on disk when a flush before
// the cut saw the same bytes, under its source name before or its target
// name after.
bool bytesDurable(const std::vector<Operation>& operations, std::size_t index, std::size_t cut) {
    const Operation& rename = operations[index];
    for (std::size_t other = 0; other < cut; ++other) {
        const Operation& flush = operations[other];
        const std::string& name = other < index ? rename.source : rename.path;
        if (flush.kind == Operation::Kind::FileFlush && flush.path == name && flush.bytes == rename.bytes) {
            return true;
        }
        if (flush.kind == Operation::Kind::SystemFlush) {
            const auto held = flush.held.find(name);
            if (held != flush.held.end() && held->second == rename.bytes) {
                return true;
            }
        }
    }
    return false;
}

// The subsets of the uncovered name changes that reach the disk.
std::vector<std::set<std::size_t>> choicesOf(const std::vector<std::size_t>& uncovered) {
    std::vector<std::set<std::size_t>> choices;
    if (uncovered.size() <= kMaxSubsetRenames) {
        for (std::size_t mask = 0; mask < (std::size_t{1} << uncovered.size()); ++mask) {
            std::set<std::size_t> chosen;
            for (std::size_t bit = 0; bit < uncovered.size(); ++bit) {
                if ((mask >> bit) & 1) {
                    chosen.insert(uncovered[bit]);
                }
            }
            choices.push_back(chosen);
        }
        return choices;
    }
    for (std::size_t length = 0; length <= uncovered.size(); ++length) {
        choices.emplace_back(uncovered.begin(), uncovered.begin() + static_cast<long>(length));
        std::set<std::size_t> allButOne(uncovered.begin(), uncovered.end());
        if (length < uncovered.size()) {
            allButOne.erase(uncovered[length]);
            choices.push_back(allButOne);
        }
    }
    return choices;
}

// Every state a cut after `cut` operations may leave, from the tree before.
std::vector<Tree> crashStates(const Tree& before, const std::vector<Operation>& operations, std::size_t cut) {
    std::vector<std::size_t> uncovered;
    for (std::size_t i = 0; i < cut; ++i) {
        if (isNameChange(operations[i]) && !nameDurable(operations, i, cut)) {
            uncovered.push_back(i);
        }
    }
    std::vector<Tree> states;
    for (const std::set<std::size_t>& chosen : choicesOf(uncovered)) {
        // The renames that happen, and which of them brought unflushed bytes.
        Tree tree = before;
        for (std::size_t i = 0; i < cut; ++i) {
            const Operation& operation = operations[i];
            if (operation.kind == Operation::Kind::SystemFlush) {
                // Files written in place and flushed by it are on disk; what
                // the renames below do to them stays as modelled.
                for (const auto& [path, bytes] : operation.held) {
                    if (!tree.count(path)) {
                        tree[path] = bytes;
                    }
                }
            }
            if (!isNameChange(operation) || (!nameDurable(operations, i, cut) && chosen.count(i) == 0)) {
                continue;
            }
            if (operation.kind == Operation::Kind::Unlink) {
                tree.erase(operation.path);
            } else {
                tree.erase(operation.source);
                tree[operation.path] = operation.bytes;
            }
        }
        states.push_back(tree);
        // Each rename of unflushed bytes in turn cut at every block, or empty.
        for (std::size_t i = 0; i < cut; ++i) {
            const Operation& operation = operations[i];
            const bool happened = nameDurable(operations, i, cut) || chosen.count(i) != 0;
            if (operation.kind != Operation::Kind::Rename || !happened || bytesDurable(operations, i, cut)) {
                continue;
            }
            for (std::size_t length = 0; length < operation.bytes.size(); length += kBlock) {
                Tree torn = tree;
                if (torn.count(operation.path) != 0 && torn[operation.path] == operation.bytes) {
                    torn[operation.path] = operation.bytes.substr(0, length);
                    states.push_back(std::move(torn));
                }
            }
        }
    }
    return states;
}

Tree treeOf(const fs::path& folder) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            tree[fs::relative(entry.path(), folder).generic_string()] = readFileBytes(entry.path());
        }
    }
    return tree;
}

// The next release of a large file: a few blocks rewritten, so a delta
// from the installed copy is far smaller than the file.
std::string patched(std::string bytes) {
    for (std::size_t at = 10 * 1024; at + 2048 < bytes.size(); at += 100 * 1024) {
        bytes.replace(at, 2048, pseudoRandomBytes(2048, static_cast<std::uint32_t>(at)));
    }
    return bytes;
}

// What an install leaves: new files in a new folder, a changed file, a
// large one rebuilt from a delta of its installed copy, and one left alone.
struct Release {
    // Over kInMemoryRebuildBytes (4 MiB), so its rebuild goes the mapped way:
    // the installed copy's private copy, the new file written through a
    // mapping.
    Tree oldFiles = {{"a.txt", "a, old\n"},
                     {"big.pak", pseudoRandomBytes(4 * 1024 * 1024 + 300 * 1024, 21)},
                     {"same.txt", "same\n"}};
    Tree newFiles = {{"a.txt", "a, new and longer\n"},
                     {"big.pak", patched(oldFiles.at("big.pak"))},
                     {"same.txt", "same\n"},
                     {"data/b.bin", pseudoRandomBytes(9000, 23)},
                     {"data/c.txt", "c, new\n"},
                     {"d.txt", std::string(10000, 'd')}};
    static constexpr const char* kPatched = "big.pak";
};

// The listed files a state holds neither old nor new.
std::vector<std::string> mixedFiles(const Release& release, const Tree& state) {
    std::vector<std::string> mixed;
    for (const auto& [name, bytes] : release.newFiles) {
        const auto found = state.find(name);
        const auto old = release.oldFiles.find(name);
        const bool isOld = old == release.oldFiles.end() ? found == state.end()
                                                         : found != state.end() && found->second == old->second;
        if (!isOld && (found == state.end() || found->second != bytes)) {
            mixed.push_back(name);
        }
    }
    return mixed;
}

std::set<Tree> everyCrashState(const Tree& before, const std::vector<Operation>& operations) {
    std::set<Tree> seen;
    for (std::size_t cut = 0; cut <= operations.size(); ++cut) {
        for (Tree& state : crashStates(before, operations, cut)) {
            seen.insert(std::move(state));
        }
    }
    return seen;
}

// Whether a flush put the bytes a later rename moves on disk.
bool flushCovers(const Operation& flush, const Operation& rename) {
    if (flush.kind == Operation::Kind::FileFlush) {
        return flush.path == rename.source && flush.bytes == rename.bytes;
    }
    const auto held = flush.held.find(rename.source);
    return flush.kind == Operation::Kind::SystemFlush && held != flush.held.end() && held->second == rename.bytes;
}

// The recorded order with one mistake: each flush that put renamed files'
// bytes on disk (a file's own flush, or the batch's file system flush)
// moved to just after the last of those renames, as an updater that renamed
// before flushing would do; it then flushes those bytes under their new
// names.
std::vector<Operation> renamedBeforeFlushed(const std::vector<Operation>& operations) {
    std::vector<Operation> reordered = operations;
    for (std::size_t flush = 0; flush < reordered.size(); ++flush) {
        Operation moved = reordered[flush];
        std::size_t last = flush;
        for (std::size_t i = flush + 1; i < reordered.size(); ++i) {
            const Operation& rename = reordered[i];
            if (rename.kind != Operation::Kind::Rename || !flushCovers(reordered[flush], rename)) {
                continue;
            }
            last = i;
            if (moved.kind == Operation::Kind::FileFlush) {
                moved.path = rename.path;
            } else {
                moved.held[rename.path] = rename.bytes;
                moved.held.erase(rename.source);
            }
        }
        if (last != flush) {
            reordered.erase(reordered.begin() + static_cast<long>(flush));
            reordered.insert(reordered.begin() + static_cast<long>(last), std::move(moved));
        }
    }
    return reordered;
}

std::string describe(const Tree& tree) {
    std::string text;
    for (const auto& [path, bytes] : tree) {
        text += path + " (" + std::to_string(bytes.size()) + " bytes) ";
    }
    return text;
}

// The model itself: a rename of bytes never flushed, its folder flushed
// after, leaves the name with the bytes cut at every block (or none), and
// before the folder flush also the old name; flushed bytes stay whole.
TEST(PowerCut, TheModelTearsOnlyWhatNoFlushCovered) {
    const std::string bytes(2 * kBlock + 10, 'n');
    const Tree before = {{"a.txt", "old"}};
    const std::vector<Operation> unflushed = {
        {Operation::Kind::Rename, "a.txt", ".quorvel/a.new", bytes, {}},
        {Operation::Kind::FolderFlush, ".", {}, {}, {}},
    };
    const std::vector<Tree> afterFlush = crashStates(before, unflushed, 2);
    std::set<std::size_t> lengths;
    for (const Tree& state : afterFlush) {
        lengths.insert(state.at("a.txt").size());
    }
    EXPECT_EQ(lengths, (std::set<std::size_t>{0, kBlock, 2 * kBlock, bytes.size()}));
    std::set<std::string> beforeFlush;
    for (const Tree& state : crashStates(before, unflushed, 1)) {
        beforeFlush.insert(state.at("a.txt"));
    }
    EXPECT_TRUE(beforeFlush.count("old") == 1 && beforeFlush.count(bytes) == 1);

    std::vector<Operation> flushed = unflushed;
    flushed.insert(flushed.begin(), {Operation::Kind::FileFlush, ".quorvel/a.new", {}, bytes, {}});
    for (const Tree& state : crashStates(before, flushed, 3)) {
        EXPECT_TRUE(state.at("a.txt") == bytes);
    }
}

TEST(PowerCut, EveryStateTheOrderAllowsKeepsFilesOldOrNewAndTheNextPassRepairs) {
    const Release release;
    NginxServer server;
    UpdateDirectory site(server.root());
    for (const auto& [name, bytes] : release.newFiles) {
        site.add(name, bytes);
    }
    DeltaStore deltas(site);
    deltas.add(Release::kPatched, {release.oldFiles.at(Release::kPatched)}, release.newFiles.at(Release::kPatched));
    site.write();
    deltas.write();

    Installation recorded;
    for (const auto& [name, bytes] : release.oldFiles) {
        recorded.put(name, bytes);
    }
    recorded.installClientStub();
    const Tree before = treeOf(recorded.folder());
    TempDir trace;
    ChildOptions options = recorded.runOptions({QUORVEL_UPDATER_PROGRAM}, server.httpsUrl(), server.caFile());
    options.environment.emplace_back("LD_PRELOAD", QUORVEL_FS_RECORDER);
    options.environment.emplace_back("QUORVEL_FS_TRACE", trace.path().string());
    // A sanitized program wants its runtime first; the recorder only adds calls.
    options.environment.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
    const ChildResult run = runChild(std::move(options), kRunBound);
    ASSERT_TRUE(run.status.exitedWith(0)) << run.status;
    for (const auto& [name, bytes] : release.newFiles) {
        ASSERT_TRUE(recorded.read(name) == bytes) << name;
    }
    const std::vector<Operation> operations = readTrace(trace.path());
    ASSERT_GT(std::count_if(operations.begin(), operations.end(), isNameChange), 3) << "nothing recorded";

    // The state files the pass wrote whole, and the one before (none).
    std::set<std::string> stateVersions = {""};
    for (const Operation& operation : operations) {
        if (operation.kind == Operation::Kind::Rename && operation.path == ".quorvel/state") {
            stateVersions.insert(operation.bytes);
        }
    }
    EXPECT_GT(stateVersions.size(), 1u) << "the pass wrote no state file";

    // The large file came by its delta, never whole.
    for (const AccessLogEntry& entry : server.accessLog()) {
        EXPECT_NE(entry.path, std::string("/") + Release::kPatched) << "fetched whole, not rebuilt from its delta";
    }

    // The old-or-new check below has teeth. The pass flushes its staged
    // files (the delta's rebuild, written through a mapping, among them)
    // with one file system flush and renames after it; the same pass with
    // that flush moved after the renames must leave the rebuilt file torn
    // in some state. Without this, a recorder blind to how the updater
    // flushes, or a model that never tears, would pass any order.
    std::set<std::string> tornWhenMisordered;
    for (const Tree& state : everyCrashState(before, renamedBeforeFlushed(operations))) {
        for (const std::string& name : mixedFiles(release, state)) {
            tornWhenMisordered.insert(name);
        }
    }
    EXPECT_EQ(tornWhenMisordered.count(Release::kPatched), 1u)
        << "renaming before flushing would go unnoticed; torn: " << ::testing::PrintToString(tornWhenMisordered);

    const std::set<Tree> seen = everyCrashState(before, operations);
    std::cout << "[ crash    ] " << operations.size() << " operations recorded, " << seen.size()
              << " distinct power-cut states explored\n";

    for (const Tree& state : seen) {
        SCOPED_TRACE(describe(state));
        for (const std::string& name : mixedFiles(release, state)) {
            ADD_FAILURE() << name << " is neither old nor new";
        }
        const auto stateFile = state.find(".quorvel/state");
        EXPECT_TRUE(stateVersions.count(stateFile == state.end() ? "" : stateFile->second) == 1)
            << "the state file is torn";

        Installation next;
        for (const auto& [path, bytes] : state) {
            next.put(path, bytes);
        }
        fs::permissions(next.folder() / "vask.exe", fs::perms::owner_all, fs::perm_options::add);
        const UpdaterRun repair = next.run(server.httpsUrl(), server.caFile());
        ASSERT_TRUE(repair.status.exitedWith(0)) << repair.status << "\n" << repair.stderrText;
        for (const auto& [name, bytes] : release.newFiles) {
            EXPECT_TRUE(next.exists(name) && next.read(name) == bytes) << name << " not repaired";
        }
        if (::testing::Test::HasFailure()) {
            break;  // one state's story is enough to read
        }
    }
}

}  // namespace
