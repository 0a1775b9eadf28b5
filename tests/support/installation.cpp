/*
 * Sets up and drives one test installation. The constructor makes a sandbox folder with a game
 * folder inside it, both readable and enterable by group and others. Files are put, read and
 * listed relative to the game folder. runOptions, start and run turn a site URL and an optional CA
 * bundle into a ChildProcess of the updater running there, with its output captured in the
 * sandbox. The client stub and its marker show whether the client was launched, and from which
 * folder.
 */
#include "support/installation.h"

#include <algorithm>
#include <thread>

#include "format/working_files.h"
#include "support/log_reading.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The owner gets every permission; group and others may list and enter but not write.
constexpr fs::perms kOpenFolder = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;

}  // namespace

// folder_ is built from sandbox_ in the initializer list, which relies on sandbox_ being declared
// before folder_ in the class.
Installation::Installation() : folder_(sandbox_.path() / "game"), program_(QUORVEL_UPDATER_PROGRAM) {
    fs::permissions(sandbox_.path(), kOpenFolder);
    fs::create_directory(folder_);
    fs::permissions(folder_, kOpenFolder);
}

void Installation::put(const std::string& name, const std::string& bytes) const {
    writeFileBytes(folder_ / name, bytes);
}

std::string Installation::read(const std::string& name) const {
    return readFileBytes(folder_ / name);
}

bool Installation::exists(const std::string& name) const { return fs::exists(folder_ / name); }

std::vector<std::string> Installation::files() const {
    std::vector<std::string> names = filesBelow(folder_);
    // Drops the updater's working files by exact name from the sorted list filesBelow returns.
    std::erase(names, workingFiles::kInstallState);
    std::erase(names, workingFiles::kJournal);
    std::erase(names, workingFiles::kKeptChunkLists);
    std::erase(names, workingFiles::kFolderLock);
    return names;
}

std::uintmax_t Installation::largestFileMatching(const std::string& pattern) const {
    std::uintmax_t bytes = 0;
    for (const std::string& name : files()) {
        if (matchesWildcard(name, pattern)) {
            std::error_code error;
            bytes = std::max(bytes, fs::file_size(folder_ / name, error));
        }
    }
    return bytes;
}

void Installation::installClientStub() const {
    const fs::path stub = folder_ / "vask.exe";
    // Written under another name and renamed, so a reader never sees half a marker.
    writeFileBytes(stub, std::string("#!/bin/sh\n") + "{ pwd -P; ls -1; } > .vask-ran.tmp\n" +
                             "mv .vask-ran.tmp " + kClientMarker + "\n");
    fs::permissions(stub, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// Polls every 10 ms; the stub's rename means the marker appears only with its contents complete,
// so the read after the loop sees all of it.
std::string Installation::waitForClientMarker(std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const fs::path marker = folder_ / kClientMarker;
    while (!fs::exists(marker)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return {};
        }
        std::this_thread::sleep_for(10ms);
    }
    return readFileBytes(marker);
}

ChildOptions Installation::runOptions(std::vector<std::string> arguments, const std::string& siteUrl,
                                      const fs::path& caFile) const {
    ChildOptions options;
    options.arguments = std::move(arguments);
    options.workingDirectory = folder_;
    options.environment = {{"QUORVEL_SITE_URL", siteUrl}};
    // An empty caFile removes any inherited QUORVEL_CA_BUNDLE, so the child never picks up a
    // bundle from the test's own environment.
    if (caFile.empty()) {
        options.unsetEnvironment = {"QUORVEL_CA_BUNDLE"};
    } else {
        options.environment.emplace_back("QUORVEL_CA_BUNDLE", caFile.string());
    }
    // Outside the folder, so the program's files are all the folder holds.
    options.stdoutFile = sandbox_.path() / "updater.stdout";
    options.stderrFile = sandbox_.path() / "updater.stderr";
    return options;
}

std::unique_ptr<ChildProcess> Installation::start(const std::string& siteUrl, const fs::path& caFile,
                                                  const std::vector<std::string>& options) const {
    // The program path comes first, then the caller's options in their given order.
    std::vector<std::string> arguments = {program_};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return std::make_unique<ChildProcess>(runOptions(std::move(arguments), siteUrl, caFile));
}

UpdaterRun Installation::run(const std::string& siteUrl, const fs::path& caFile,
                             const std::vector<std::string>& options) const {
    const std::unique_ptr<ChildProcess> updater = start(siteUrl, caFile, options);
    UpdaterRun result;
    // waitOrKill bounds the run at kRunBound; only stderr is kept in the result.
    result.status = updater->waitOrKill(kRunBound);
    result.stderrText = updater->stderrText();
    return result;
}

std::vector<std::string> Installation::logFiles() const {
    return datedLogFiles(folder_);
}

std::vector<std::string> Installation::logMessages() const {
    return datedLogMessages(folder_);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // Searching resumes after the inserted text, so a replacement containing from is not replaced
    // again: replacing "a" with "aa" in "aba" gives "aabaa".
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}
