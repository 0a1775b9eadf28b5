#pragma once
// A game installation for one integration test: a folder (inside a sandbox
// folder of its own, so writes outside it can be seen) where the console
// program runs as a real process (quorvel-updater as built, unless
// useProgram names another).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/log_reading.h"
#include "support/temp_dir.h"

// Bound for one run of the program; far above what a run needs, it only
// keeps a hung program from hanging the suite.
inline constexpr std::chrono::seconds kRunBound{120};

struct UpdaterRun {
    ExitStatus status;
    std::string stderrText;
};

class Installation {
public:
    static constexpr const char* kClientMarker = "vask-ran.txt";

    Installation();

    // The installation folder: the program's working directory.
    const std::filesystem::path& folder() const { return folder_; }
    // The folder around it; holds nothing else unless something escaped.
    const std::filesystem::path& sandbox() const { return sandbox_.path(); }

    void put(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Every file below the folder, relative, sorted ('/' separators), but
    // the updater's state file, journal, kept chunk lists and lock, which every
    // pass keeps (the tests of dropped files read the state themselves).
    std::vector<std::string> files() const;
    // The size of the largest of files() matching pattern ('*' for any
    // run, as matchesWildcard); 0 when none does.
    std::uintmax_t largestFileMatching(const std::string& pattern) const;

    // The client: a shell script that writes kClientMarker (its working
    // folder, then the folder's listing) when it runs.
    void installClientStub() const;
    // Waits up to bound for the marker; empty when the client never ran.
    std::string waitForClientMarker(std::chrono::milliseconds bound) const;

    // Runs another build of the program from now on (a path).
    void useProgram(std::string program) { program_ = std::move(program); }
    const std::string& program() const { return program_; }

    // How a run goes: arguments (the program first) in the folder, with
    // QUORVEL_SITE_URL = siteUrl and, when caFile is not empty,
    // QUORVEL_CA_BUNDLE = caFile; stdout and stderr to files in the sandbox.
    ChildOptions runOptions(std::vector<std::string> arguments, const std::string& siteUrl,
                            const std::filesystem::path& caFile = {}) const;
    // The program run that way, with options after its name.
    std::unique_ptr<ChildProcess> start(const std::string& siteUrl, const std::filesystem::path& caFile = {},
                                        const std::vector<std::string>& options = {}) const;
    UpdaterRun run(const std::string& siteUrl, const std::filesystem::path& caFile = {},
                   const std::vector<std::string>& options = {}) const;

    // The dated log files in the folder, by name.
    std::vector<std::string> logFiles() const;
    // The messages of every entry in them, in order; an entry not of the
    // form CR LF + "YYYY-Mon-DD.HH.MM.SS - " + message fails the test.
    std::vector<std::string> logMessages() const;

private:
    TempDir sandbox_;
    std::filesystem::path folder_;
    std::string program_;
};

// Every occurrence of from in text replaced by to.
std::string replaceAll(std::string text, const std::string& from, const std::string& to);
