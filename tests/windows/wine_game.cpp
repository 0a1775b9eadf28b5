/*
 * Finds the cross-built Windows programs through the environment, turns Linux paths into the Z:
 * names Wine gives them, and starts those programs under wine with a fixed locale. WineGame owns a
 * temporary sandbox whose "game" subfolder holds the client stub as vask.exe. Its file helpers
 * work relative to that folder, and startUpdater runs the updater there with the site URL and the
 * optional CA bundle in its environment, writing captured output beside the folder rather than in
 * it. probeWindow runs the dialog_probe helper and parses its key=value lines into a ProbeResult,
 * and eventually is the polling loop that the waits share.
 */
#include "wine_game.h"

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "format/working_files.h"
#include "support/log_reading.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An unset or empty variable throws a runtime_error, so a missing setup is reported by name
// instead of wine running with its defaults.
std::string requiredVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) +
                                 " is not set: run these tests through scripts/test-windows");
    }
    return value;
}

// Returns the path unchanged so callers can wrap a lookup in it; a folder at that path also
// throws, since only a regular file passes.
fs::path existingFile(const fs::path& file) {
    if (!fs::is_regular_file(file)) {
        throw std::runtime_error(file.string() + " is missing: build the windows preset");
    }
    return file;
}

// Splits on '\n' and drops one trailing '\r' per line, so CR LF output from Windows programs
// compares like Unix text; a last line without a newline is still kept, and empty text gives no
// lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

// Both variables are checked on every call before the build folder, so each exe lookup also
// confirms the Wine environment.
fs::path windowsBuild() {
    // Without them wine would make a prefix in the home folder, or have no
    // display for the dialog.
    requiredVariable("WINEPREFIX");
    requiredVariable("DISPLAY");
    const fs::path build = requiredVariable("QUORVEL_WINDOWS_BUILD");
    if (!fs::is_directory(build)) {
        throw std::runtime_error("QUORVEL_WINDOWS_BUILD=" + build.string() + " is no folder");
    }
    return build;
}

fs::path updaterExe() {
    return existingFile(windowsBuild() / "src/shell/win32/QuorvelUpdater.exe");
}

fs::path signedUpdaterExe() {
    return existingFile(windowsBuild() / "tests/windows/QuorvelUpdaterSigned.exe");
}

fs::path testSecretKey() { return existingFile(windowsBuild() / "test-key/secret.key"); }

fs::path helperExe(const std::string& name) {
    return existingFile(windowsBuild() / "tests/windows" / (name + ".exe"));
}

std::string windowsPath(const fs::path& path) {
    // Made absolute and normalised first, so "." and ".." parts vanish: "/tmp/x/../ca.pem" becomes
    // "Z:\tmp\ca.pem".
    std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

namespace {

ChildOptions wineOptions(const fs::path& exe, const std::vector<std::string>& arguments,
                         const fs::path& workingDirectory) {
    ChildOptions options;
    // Shared by startUnderWine, runUnderWine and WineGame::startUpdater; the exe path goes to wine
    // as a Linux path, and the arguments follow it unchanged.
    options.arguments = {"wine", exe.string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.workingDirectory = workingDirectory;
    // Wine takes its code pages from the locale: UTF-8 names on the Linux
    // side, and the ANSI code page 1252 the tests expect.
    options.environment = {{"LANG", "C.UTF-8"}};
    // Both are unset because LC_ALL overrides LANG entirely and LC_CTYPE overrides it for the
    // character set, either of which would change the code pages Wine picks.
    options.unsetEnvironment = {"LC_ALL", "LC_CTYPE"};
    return options;
}

}  // namespace

std::unique_ptr<ChildProcess> startUnderWine(const fs::path& exe,
                                             const std::vector<std::string>& arguments,
                                             const fs::path& workingDirectory) {
    return std::make_unique<ChildProcess>(wineOptions(exe, arguments, workingDirectory));
}

ChildResult runUnderWine(const fs::path& exe, const std::vector<std::string>& arguments,
                         const fs::path& workingDirectory) {
    return runChild(wineOptions(exe, arguments, workingDirectory), kWineRunBound);
}

ProbeResult probeWindow(const std::string& caption, int waitSeconds, const std::string& close) {
    std::vector<std::string> arguments = {"--caption", caption, "--wait",
                                          std::to_string(waitSeconds)};
    if (!close.empty()) {
        arguments.insert(arguments.end(), {"--close", close});
    }
    const ChildResult run =
        runUnderWine(helperExe("dialog_probe"), arguments, fs::temp_directory_path());
    ProbeResult result;
    result.output = run.stdoutText + run.stderrText;
    // Accepts a low-high pair where either end may be negative, e.g. "range=0-100" gives rangeLow
    // 0 and rangeHigh 100; a value that does not match leaves both at -1.
    static const std::regex kRange(R"((-?\d+)-(-?\d+))");
    for (const std::string& line : linesOf(run.stdoutText)) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        std::smatch range;
        // Any "status" line counts as the window having been found; unknown keys are ignored, and
        // lines without '=' were skipped above.
        if (key == "status") {
            result.found = true;
            result.status = value;
        } else if (key == "position") {
            // atoi gives 0 for text that is not a number.
            result.position = std::atoi(value.c_str());
        } else if (key == "range" && std::regex_match(value, range, kRange)) {
            result.rangeLow = std::stoi(range[1]);
            result.rangeHigh = std::stoi(range[2]);
        } else if (key == "text") {
            result.texts.push_back(value);
        }
    }
    // A window that the probe reported but then exited non-zero on, for example when closing
    // failed, counts as not found, while status and texts stay filled for the failure message.
    result.found = result.found && run.status.exitedWith(0);
    return result;
}

// folder_ is built from sandbox_'s path, which works because sandbox_ is declared before folder_
// in the class; vask.exe is copied in so the updater has a client beside it to start.
WineGame::WineGame() : folder_(sandbox_.path() / "game") {
    fs::create_directory(folder_);
    fs::copy_file(helperExe("vask_stub"), folder_ / "vask.exe");
}

// Delegates first so the folder and stub exist, then replaces the empty default that means
// updaterExe().
WineGame::WineGame(fs::path updater) : WineGame() { updater_ = std::move(updater); }

void WineGame::put(const std::string& name, const std::string& bytes) const {
    const fs::path file = folder_ / name;
    // Parent folders are created so nested names such as "sub/file.txt" can be written.
    fs::create_directories(file.parent_path());
    writeFileBytes(file, bytes);
}

std::string WineGame::read(const std::string& name) const { return readFileBytes(folder_ / name); }

bool WineGame::exists(const std::string& name) const { return fs::exists(folder_ / name); }

std::vector<std::string> WineGame::files() const {
    std::vector<std::string> names = filesBelow(folder_);
    // Removal is by exact match against the relative names, so only entries named exactly as the
    // workingFiles constants are left out.
    std::erase(names, workingFiles::kInstallState);
    std::erase(names, workingFiles::kJournal);
    std::erase(names, workingFiles::kFolderLock);
    return names;
}

std::unique_ptr<ChildProcess> WineGame::startUpdater(const std::string& siteUrl, const fs::path& caFile,
                                                     const std::vector<std::string>& arguments) const {
    // An empty updater_ means updaterExe() is looked up at each start, so a missing build throws
    // here; the game folder is the working folder.
    ChildOptions options = wineOptions(updater_.empty() ? updaterExe() : updater_, arguments, folder_);
    options.environment.emplace_back("QUORVEL_SITE_URL", siteUrl);
    // An empty caFile unsets the variable, so a value in the test runner's own environment cannot
    // reach the updater.
    if (caFile.empty()) {
        options.unsetEnvironment.push_back("QUORVEL_CA_BUNDLE");
    } else {
        // The TLS layer opens the file through the Windows API, which takes a
        // bare "/tmp/..." as a path on the current drive: right only while
        // the working folder is on Z:, so the drive is named.
        options.environment.emplace_back("QUORVEL_CA_BUNDLE", windowsPath(caFile));
    }
    // Captured output goes to the sandbox, outside the game folder, so it never shows up in
    // files() and can still be written when the folder is read-only.
    options.stdoutFile = sandbox_.path() / "updater.stdout";
    options.stderrFile = sandbox_.path() / "updater.stderr";
    return std::make_unique<ChildProcess>(options);
}

ExitStatus WineGame::runUpdater(const std::string& siteUrl, const fs::path& caFile,
                                const std::vector<std::string>& arguments) const {
    return startUpdater(siteUrl, caFile, arguments)->waitOrKill(kWineRunBound);
}

std::vector<std::string> WineGame::awaitClientRecord(std::size_t lines,
                                                     std::chrono::milliseconds bound) const {
    const fs::path record = folder_ / kClientRecord;
    std::vector<std::string> complete;
    eventually(
        [&] {
            if (!fs::exists(record)) {
                return false;
            }
            const std::string text = readFileBytes(record);
            // A line still being written is not counted.
            const std::size_t end = text.rfind('\n');
            complete = linesOf(end == std::string::npos ? std::string() : text.substr(0, end + 1));
            return complete.size() >= lines;
        },
        bound);
    // When bound passes first, this holds whatever complete lines were last read, possibly none,
    // so callers check the size.
    return complete;
}

std::vector<std::string> WineGame::logFiles() const {
    return datedLogFiles(folder_);
}

std::vector<std::string> WineGame::logMessages() const {
    return datedLogMessages(folder_);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // The condition is always tried at least once, even with a zero bound, and the deadline is
        // tested only after each try, so the last try falls at or after the deadline.
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
}
