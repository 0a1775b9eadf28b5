/*
 * Starts a program as a POSIX child with stdin from /dev/null and stdout and stderr written to
 * files, which are kept in a private temporary folder when none are given. A close-on-exec pipe
 * carries the child's errno back if any step before exec fails, so the constructor either throws
 * or returns with the program started. The status is gathered only through reap, which caches it;
 * waitFor polls, waitOrKill adds SIGKILL on timeout, and the destructor kills a child that was
 * never reaped. runChild chains start, bounded wait and reading both outputs.
 */
#include "support/child_process.h"

// POSIX processes: the Windows cross build compiles this library for its
// unit tests, which do not use it.
#ifndef _WIN32

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// An entry without '=' counts as a name in full.
std::string variableName(const char* entry) {
    const char* equals = std::strchr(entry, '=');
    return equals != nullptr ? std::string(entry, equals) : std::string(entry);
}

// Inherited variables whose name is overridden or unset are dropped; the overrides are then
// appended in the order given.
std::vector<std::string> childEnvironment(const ChildOptions& options) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name = variableName(*entry);
        bool dropped = false;
        for (const auto& [overridden, value] : options.environment) {
            dropped = dropped || overridden == name;
        }
        for (const std::string& unset : options.unsetEnvironment) {
            dropped = dropped || unset == name;
        }
        if (!dropped) {
            result.emplace_back(*entry);
        }
    }
    for (const auto& [name, value] : options.environment) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers stay valid only while strings is neither changed nor destroyed; the trailing null
// is the terminator exec requires.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// A status that is neither an exit nor a signal leaves the result default-constructed.
ExitStatus statusFrom(int waitStatus) {
    ExitStatus status;
    if (WIFEXITED(waitStatus)) {
        status.exited = true;
        status.code = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        status.signal = WTERMSIG(waitStatus);
    }
    return status;
}

// Only async-signal-safe calls from here on: the parent may have threads.
[[noreturn]] void execChild(const char* folder, const char* outPath, const char* errPath,
                            char* const* argv, char* const* envp, int errorPipe,
                            int parentDeathSignal, pid_t parent) {
    // PR_SET_PDEATHSIG is Linux-specific and makes the kernel send the signal to the child when
    // the parent dies.
    if (parentDeathSignal != 0 && prctl(PR_SET_PDEATHSIG, parentDeathSignal) != 0) {
        const int cause = errno;
        (void)!write(errorPipe, &cause, sizeof cause);
        _exit(127);
    }
    // A parent that died before the signal was armed would never send it.
    if (parentDeathSignal != 0 && getppid() != parent) {
        _exit(127);
    }
    // The signal mask and ignored dispositions carry over fork and exec, so they are reset for the
    // program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signalNumber : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) {
        signal(signalNumber, SIG_DFL);
    }
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Any failed open, dup2 or chdir reports its errno through the pipe; an empty folder keeps the
    // parent's working directory.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        (folder[0] != '\0' && chdir(folder) != 0)) {
        const int cause = errno;
        (void)!write(errorPipe, &cause, sizeof cause);
        _exit(127);
    }
    // The originals are closed unless an open already returned 0, 1 or 2.
    for (int fd : {in, out, err}) {
        if (fd > 2) {
            close(fd);
        }
    }
    // Returns only on failure; on success, close-on-exec shuts the pipe and the parent reads
    // end-of-file.
    execvpe(argv[0], argv, envp);
    const int cause = errno;
    (void)!write(errorPipe, &cause, sizeof cause);
    _exit(127);
}

}  // namespace

// A timed-out child prints the prefix and then its final status, normally "signal 9".
std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
    if (status.timedOut) {
        out << "timed out (killed) ";
    }
    if (status.exited) {
        return out << "exit code " << status.code;
    }
    return out << "signal " << status.signal;
}

ChildProcess::ChildProcess(ChildOptions options) {
    if (options.arguments.empty()) {
        throw std::invalid_argument("ChildProcess: no program given");
    }
    // One capture folder serves whichever of the two files was not named.
    if (options.stdoutFile.empty() || options.stderrFile.empty()) {
        captureDir_ = std::make_unique<TempDir>();
    }
    stdoutFile_ = options.stdoutFile.empty() ? captureDir_->path() / "stdout" : options.stdoutFile;
    stderrFile_ = options.stderrFile.empty() ? captureDir_->path() / "stderr" : options.stderrFile;

    // Everything the child needs is built before fork, so the child makes no allocation.
    std::vector<std::string> arguments = options.arguments;
    std::vector<std::string> environment = childEnvironment(options);
    std::vector<char*> argv = pointersTo(arguments);
    std::vector<char*> envp = pointersTo(environment);
    const std::string folder = options.workingDirectory.string();
    const std::string outPath = stdoutFile_.string();
    const std::string errPath = stderrFile_.string();

    // Taken before fork for the child's getppid comparison.
    const pid_t parent = ::getpid();
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("ChildProcess: pipe failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        throw std::runtime_error("ChildProcess: fork failed");
    }
    if (pid_ == 0) {
        ::close(errorPipe[0]);
        execChild(folder.c_str(), outPath.c_str(), errPath.c_str(), argv.data(), envp.data(),
                  errorPipe[1], options.parentDeathSignal, parent);
    }
    ::close(errorPipe[1]);
    // A read of zero bytes means exec succeeded. The parent-died check also leads here, since it
    // exits with 127 without writing anything.
    int cause = 0;
    ssize_t got = 0;
    do {
        got = ::read(errorPipe[0], &cause, sizeof cause);
    } while (got < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    // Reaps the failed child and sets pid_ to -1 so the destructor sends no kill.
    if (got > 0) {
        reap(true);
        pid_ = -1;
        throw std::runtime_error("ChildProcess: cannot start " + options.arguments[0] + ": " +
                                 std::strerror(cause));
    }
}

ChildProcess::~ChildProcess() {
    // Only a child not yet reaped is killed, because its pid could belong to another process after
    // reaping.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
}

// Returns true once the status is known and caches it. With WNOHANG, a child that is still running
// makes waitpid return 0, and reap returns false.
bool ChildProcess::reap(bool block) {
    if (status_) {
        return true;
    }
    int waitStatus = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid_, &waitStatus, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid_) {
        status_ = statusFrom(waitStatus);
        return true;
    }
    if (result < 0) {
        // Reaped elsewhere (should not happen): treat it as gone.
        status_ = ExitStatus{};
        return true;
    }
    return false;
}

bool ChildProcess::running() { return !reap(false); }

// Polls every 5 ms against a steady clock, so a change to wall time does not stretch the timeout.
std::optional<ExitStatus> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

ExitStatus ChildProcess::waitOrKill(std::chrono::milliseconds timeout) {
    if (auto status = waitFor(timeout)) {
        return *status;
    }
    ::kill(pid_, SIGKILL);
    // A blocking reap always sets status_, so dereferencing it below is valid.
    reap(true);
    status_->timedOut = true;
    return *status_;
}

bool ChildProcess::sendSignal(int signalNumber) {
    // Refuses a reaped or never-started child, whose pid may already be reused.
    if (status_ || pid_ <= 0) {
        return false;
    }
    return ::kill(pid_, signalNumber) == 0;
}

std::string ChildProcess::stdoutText() const { return readFileBytes(stdoutFile_); }

std::string ChildProcess::stderrText() const { return readFileBytes(stderrFile_); }

// The outputs are read only after the child has ended or been killed, so both files are complete.
ChildResult runChild(ChildOptions options, std::chrono::milliseconds timeout) {
    ChildProcess child(std::move(options));
    ChildResult result;
    result.status = child.waitOrKill(timeout);
    result.stdoutText = child.stdoutText();
    result.stderrText = child.stderrText();
    return result;
}

#endif  // _WIN32
