#pragma once
// A program run as a real child process: its own working directory, extra
// environment variables, stdout and stderr captured to files. A child still
// running when the object goes away is killed by its PID and reaped, so a
// failing test never leaves a process behind.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

class TempDir;

// How a child ended.
struct ExitStatus {
    bool exited = false;  // ended by exit(): code is valid
    int code = -1;
    int signal = 0;         // ended by this signal
    bool timedOut = false;  // killed because it outlived the wait's bound

    bool exitedWith(int expected) const { return exited && code == expected; }
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

struct ChildOptions {
    // arguments[0] is the program: a path, or a name looked up in PATH.
    std::vector<std::string> arguments;
    // Empty: the parent's working directory.
    std::filesystem::path workingDirectory;
    // Added to (or replacing in) the parent's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // Removed from the inherited environment.
    std::vector<std::string> unsetEnvironment;
    // Where stdout and stderr go; empty: a file the object owns (see
    // stdoutText/stderrText). stdin is always /dev/null.
    std::filesystem::path stdoutFile;
    std::filesystem::path stderrFile;
    // Sent to the child when the thread that started it ends, so a test
    // process that dies without running destructors (a crash, a closed
    // pipe, a timeout's SIGKILL) leaves no child behind; 0: none. Start
    // children from a thread that outlives them (the test's own thread).
    int parentDeathSignal = 9;  // SIGKILL
};

class ChildProcess {
public:
    // Starts the child; throws std::runtime_error when it cannot be started
    // (the program missing, not executable, the folder missing).
    explicit ChildProcess(ChildOptions options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // True until the child has been reaped (reaps it when it has ended).
    bool running();

    // Waits up to timeout; empty when the child is still running then.
    std::optional<ExitStatus> waitFor(std::chrono::milliseconds timeout);

    // Waits up to timeout, then kills the child (SIGKILL) and reaps it; the
    // status then has timedOut set.
    ExitStatus waitOrKill(std::chrono::milliseconds timeout);

    // Sends a signal to the child's PID; false when it has already been reaped.
    bool sendSignal(int signalNumber);

    // The status once reaped.
    const std::optional<ExitStatus>& status() const { return status_; }

    // What the child wrote so far (read from the capture files).
    std::string stdoutText() const;
    std::string stderrText() const;
    const std::filesystem::path& stdoutFile() const { return stdoutFile_; }
    const std::filesystem::path& stderrFile() const { return stderrFile_; }

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    std::unique_ptr<TempDir> captureDir_;
    std::filesystem::path stdoutFile_;
    std::filesystem::path stderrFile_;
};

// What a program run to its end produced.
struct ChildResult {
    ExitStatus status;
    std::string stdoutText;
    std::string stderrText;
};

// Runs a program to its end, killing it when it outlives timeout.
ChildResult runChild(ChildOptions options, std::chrono::milliseconds timeout);
