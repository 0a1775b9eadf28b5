#include "signed_update.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "pack/secret_key.h"
#include "support/temp_dir.h"

#include QUORVEL_TEST_KEY_HEADER

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kFolderMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms kFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

ProgramRun finish(ChildResult result) {
    return {result.status, std::move(result.stdoutText), std::move(result.stderrText)};
}

}  // namespace

ProgramRun runPack(const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.arguments.push_back(QUORVEL_PACK_PROGRAM);
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    return finish(runChild(std::move(options), kProgramBound));
}

ProgramRun runUpdater(const char* program, const fs::path& folder, const std::string& siteUrl,
                      const fs::path& caFile) {
    ChildOptions options;
    options.arguments = {program};
    options.workingDirectory = folder;
    options.environment = {{"QUORVEL_SITE_URL", siteUrl}, {"QUORVEL_CA_BUNDLE", caFile.string()}};
    return finish(runChild(std::move(options), kProgramBound));
}

void writeTree(const fs::path& folder, const FileTree& tree) {
    openForServer(folder);
    for (const auto& [name, bytes] : tree) {
        const fs::path file = folder / name;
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
            tree[item.path().lexically_relative(folder).generic_string()] = readFileBytes(item.path());
        }
    }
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

void signWith(const std::string& secretKeyFile, const fs::path& manifestFile, const fs::path& signatureFile) {
    pack::SecretKey key;
    std::string error;
    ASSERT_TRUE(key.load(secretKeyFile, error)) << error;
    std::string signature;
    ASSERT_TRUE(key.sign(readFileBytes(manifestFile), signature, error)) << error;
    writeFileBytes(signatureFile, signature);
    fs::permissions(signatureFile, kFileMode);
}
