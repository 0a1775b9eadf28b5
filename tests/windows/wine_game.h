#pragma once
// The Windows programs under Wine, for the end-to-end tests: where the
// cross-built exes are (QUORVEL_WINDOWS_BUILD), how a Windows program sees a
// Linux path, and a game installation folder in which QuorvelUpdater.exe
// runs as a real Wine process with the client stub installed as vask.exe.
// The Wine prefix and the X display come from the environment the wine test
// stage sets up (WINEPREFIX, DISPLAY).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

// Bound for one run of a Wine program; far above what a run needs, it only
// keeps a hung program from hanging the suite.
inline constexpr std::chrono::seconds kWineRunBound{120};

// The Windows build folder; throws std::runtime_error when the variables the
// wine stage sets are missing, or the build folder is.
std::filesystem::path windowsBuild();
std::filesystem::path updaterExe();
// The same program built with the test key pair's public key, and that
// pair's secret key file (both made by scripts/test-windows).
std::filesystem::path signedUpdaterExe();
std::filesystem::path testSecretKey();
// A helper from tests/windows/helpers: "dialog_probe", "vask_stub", "file_holder", "folder_locker",
// "ansi_code_page".
std::filesystem::path helperExe(const std::string& name);

// The path as a Windows program names it: Wine maps drive Z: to "/".
std::string windowsPath(const std::filesystem::path& path);

// A Windows program started under Wine in a working folder, stdout and
// stderr captured (into files of the object's own), with LANG=C.UTF-8.
std::unique_ptr<ChildProcess> startUnderWine(const std::filesystem::path& exe,
                                             const std::vector<std::string>& arguments,
                                             const std::filesystem::path& workingDirectory);
ChildResult runUnderWine(const std::filesystem::path& exe, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory);

// What dialog_probe.exe saw of a window.
struct ProbeResult {
    bool found = false;
    std::string status;              // text of control 2
    int position = -1;               // of the progress bar (control 1)
    int rangeLow = -1, rangeHigh = -1;
    std::vector<std::string> texts;  // static controls with text
    std::string output;              // everything it printed
};
// Runs the probe: waits up to waitSeconds for a window with that caption,
// reads it and, unless close is empty, closes it that way. To wait longer,
// probe again rather than wait longer: a Wine process started while another
// was bringing up the desktop may never see any window.
ProbeResult probeWindow(const std::string& caption, int waitSeconds,
                        const std::string& close = {});

class WineGame {
public:
    static constexpr const char* kClientRecord = "vask_started.txt";

    // A fresh folder with vask.exe (the client stub) in it, updated by
    // QuorvelUpdater.exe or by the given updater exe.
    WineGame();
    explicit WineGame(std::filesystem::path updater);

    const std::filesystem::path& folder() const { return folder_; }
    // Runs another updater exe from now on (a path, possibly in the folder).
    void useUpdater(std::filesystem::path updater) { updater_ = std::move(updater); }
    // The folder around it: captured output lives there, not in the game.
    const std::filesystem::path& sandbox() const { return sandbox_.path(); }

    void put(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Every file below the folder, relative, sorted ('/' separators), but
    // the updater's state file, journal and lock, which every pass keeps.
    std::vector<std::string> files() const;

    // The updater with QUORVEL_SITE_URL = siteUrl and, when caFile is
    // not empty, QUORVEL_CA_BUNDLE = caFile as a Windows path; arguments
    // make its command line.
    std::unique_ptr<ChildProcess> startUpdater(const std::string& siteUrl,
                                               const std::filesystem::path& caFile = {},
                                               const std::vector<std::string>& arguments = {}) const;
    // The same, run to its end.
    ExitStatus runUpdater(const std::string& siteUrl, const std::filesystem::path& caFile = {},
                          const std::vector<std::string>& arguments = {}) const;

    // The client's record once it holds at least lines complete lines, or
    // what it holds when bound has passed. The client is started by the
    // updater as its last act, so it may still be running when the updater
    // has ended.
    std::vector<std::string> awaitClientRecord(std::size_t lines,
                                               std::chrono::milliseconds bound) const;

    // The dated log files in the folder, by name.
    std::vector<std::string> logFiles() const;
    // The messages of every entry in them, in order; an entry not of the
    // form CR LF + "YYYY-Mon-DD.HH.MM.SS - " + message fails the test.
    std::vector<std::string> logMessages() const;

private:
    TempDir sandbox_;
    std::filesystem::path folder_;
    std::filesystem::path updater_;  // empty: updaterExe()
};

// Polls condition every 50 ms until it holds (true) or bound has passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound);
