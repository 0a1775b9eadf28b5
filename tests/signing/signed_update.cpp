/*
 * Runs quorvel-pack and the updaters as child processes and turns each result into a ProgramRun,
 * writes and reads back file trees with modes nginx can read, and rewrites signed update
 * directories for the tests. Every program runs through runChild under kProgramBound, so a hung
 * program is killed rather than blocking the suite. resignStatement is the shared step: it reads
 * the statement without checking it, recomputes the hash of update.dat as it now is, applies the
 * caller's change and signs again. The spoiling helpers edit update.dat or a packed file in place
 * and, where needed, call resignStatement afterwards.
 */
#include "signed_update.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/checksum.h"
#include "format/working_files.h"
#include "pack/secret_key.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

#include QUORVEL_TEST_KEY_HEADER

namespace fs = std::filesystem;

namespace {

// 0755: the owner may write, and everyone, including nginx's workers, may list and enter.
constexpr fs::perms kFolderMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
// 0644, so the served files are readable by nginx's workers.
constexpr fs::perms kFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Moves the captured texts rather than copying them, since they can be megabytes.
ProgramRun finish(ChildResult result) {
    return {result.status, std::move(result.stdoutText), std::move(result.stderrText)};
}

}  // namespace

// The program path is argv[0]; the arguments follow in the given order.
ProgramRun runPack(const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.arguments.push_back(QUORVEL_PACK_PROGRAM);
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    return finish(runChild(std::move(options), kProgramBound));
}

// The updater runs with folder as its working directory and learns the site and CA bundle only
// from the environment. An extra entry with the same name as one of these two does not replace it:
// both are appended, so the child sees two entries.
ProgramRun runUpdater(const char* program, const fs::path& folder, const std::string& siteUrl,
                      const fs::path& caFile,
                      const std::vector<std::pair<std::string, std::string>>& extraEnvironment,
                      const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.arguments = {program};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.workingDirectory = folder;
    options.environment = {{"QUORVEL_SITE_URL", siteUrl}, {"QUORVEL_CA_BUNDLE", caFile.string()}};
    options.environment.insert(options.environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    return finish(runChild(std::move(options), kProgramBound));
}

void writeTree(const fs::path& folder, const FileTree& tree) {
    openForServer(folder);
    for (const auto& [name, bytes] : tree) {
        const fs::path file = folder / name;
        // Walks from the file's parent up to folder, so each created level gets kFolderMode; a
        // name with no '/' skips the loop. Example: "data/big/world.pak" sets the mode on
        // data/big, then on data.
        for (fs::path part = file.parent_path(); part != folder; part = part.parent_path()) {
            fs::create_directories(part);
            fs::permissions(part, kFolderMode);
        }
        writeFileBytes(file, bytes);
        fs::permissions(file, kFileMode);
    }
}

FileTree readTree(const fs::path& folder) {
    FileTree tree;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) {
            // Keys are relative to folder with '/' separators, matching the names in FileTree.
            tree[item.path().lexically_relative(folder).generic_string()] = readFileBytes(item.path());
        }
    }
    // The updater's own working files are dropped so trees compare equal to the release.
    tree.erase(workingFiles::kInstallState);
    tree.erase(workingFiles::kJournal);
    return tree;
}

std::vector<std::string> namesOf(const FileTree& tree) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : tree) {
        names.push_back(name);
    }
    return names;
}

void openForServer(const fs::path& folder) {
    fs::create_directories(folder);
    // Only folders below the temporary directory (the TempDir and what the
    // test made in it) are the test's to change.
    const fs::path temp = fs::weakly_canonical(fs::temp_directory_path());
    // Walks upward from the canonical folder and stops at the filesystem root, at the temp
    // directory itself (relative "."), or at any path outside it (relative starting with "..").
    // Example: with temp /tmp, the folder /tmp/abc/served changes /tmp/abc/served and /tmp/abc,
    // and /tmp is left as it is.
    for (fs::path part = fs::weakly_canonical(folder); part.has_relative_path(); part = part.parent_path()) {
        const fs::path relative = part.lexically_relative(temp);
        if (relative.empty() || relative == "." || *relative.begin() == "..") {
            break;
        }
        fs::permissions(part, kFolderMode);
    }
}

std::vector<std::string> logMessages(const fs::path& folder) {
    return datedLogMessages(folder);
}

std::string testPublicKey() { return QUORVEL_PUBLIC_KEY; }

void resignStatement(const fs::path& root, const std::string& secretKeyFile, const std::function<void(ReleaseStatement&)>& change) {
    ReleaseStatement statement;
    ASSERT_TRUE(readUnverifiedRelease((root / kReleaseStatementName).string(), statement));
    // The hash is set before change runs, so an edited update.dat stays covered, and change may
    // still override this entry.
    statement.covers["update.dat"] = sha256Text(readFileBytes(root / "update.dat"));
    if (change) {
        change(statement);
    }
    const std::string body = releaseStatementBody(statement);
    ASSERT_FALSE(body.empty());
    pack::SecretKey key;
    std::string error;
    ASSERT_TRUE(key.load(secretKeyFile, error)) << error;
    std::string signature;
    ASSERT_TRUE(key.sign(body, signature, error)) << error;
    const fs::path file = root / kReleaseStatementName;
    writeFileBytes(file, makeReleaseStatement(body, signature));
    fs::permissions(file, kFileMode);
}

namespace {

std::size_t lineStart(const std::string& manifest, const std::string& name) {
    // Returns the first place where the name is followed by a comma; a miss fails the expectation
    // and returns npos for the caller to assert on.
    const std::size_t start = manifest.find(name + ",");
    EXPECT_NE(start, std::string::npos) << name << " not in\n" << manifest;
    return start;
}

}  // namespace

void changeOneByteAfterSigning(const fs::path& root, const std::string& manifest,
                               const std::string& target) {
    // A new packed size for the target is what a tamperer would want.
    std::string changed = manifest;
    const std::size_t start = lineStart(changed, target);
    ASSERT_NE(start, std::string::npos);
    // The first character after "name," is the first digit of the next field. '9' becomes '8'
    // instead of ':', so the field stays a number but a different one; for example "4..." becomes
    // "5...".
    char& digit = changed[start + target.size() + 1];
    digit = digit == '9' ? '8' : static_cast<char>(digit + 1);
    writeFileBytes(root / "update.dat", changed);
}

void signWithAnotherKey(const fs::path& root) {
    TempDir keys;
    const std::string other = (keys / "other.key").string();
    const ProgramRun keygen = runPack({"keygen", other});
    ASSERT_TRUE(keygen.status.exitedWith(0)) << keygen.err;
    resignStatement(root, other);
}

void dropFifthFieldAndResign(const fs::path& root, const std::string& manifest,
                             const std::string& target, const std::string& secretKeyFile) {
    const std::size_t start = lineStart(manifest, target);
    ASSERT_NE(start, std::string::npos);
    // When the entry is the last line with no trailing newline, find gives npos and substr stops
    // at the end of the manifest.
    const std::string line = manifest.substr(start, manifest.find('\n', start) - start);
    std::string changed = manifest;
    // Cuts the line at its last comma, which removes the final field and its separator.
    changed.replace(start, line.size(), line.substr(0, line.rfind(',')));
    writeFileBytes(root / "update.dat", changed);
    resignStatement(root, secretKeyFile);
}

bool forgeKeepingLengthAndCrc(const fs::path& root, const std::string& target,
                              const std::string& original) {
    // Requires an original of at least 15 bytes: 4 are dropped, and byte 10 is flipped so the
    // content differs.
    std::string prefix = original.substr(0, original.size() - 4);
    prefix[10] ^= 0x55;
    const std::string forged = appendBytesForCrc(prefix, crcOf(original));
    EXPECT_EQ(forged.size(), original.size());
    EXPECT_EQ(crcOf(forged), crcOf(original));
    EXPECT_NE(forged, original);
    // The served copy is zlib-compressed. The manifest keeps its old packed size, so the return
    // value tells the caller whether that size check alone would catch the change.
    const std::string stream = zlibCompress(forged);
    const bool packedLengthChanged = stream.size() != fs::file_size(root / target);
    writeFileBytes(root / target, stream);
    return packedLengthChanged;
}
