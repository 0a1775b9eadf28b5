// limited_run [--file-limit BYTES] [--peak-rss FILE] [--stderr-pipe closed|undrained]
//             -- PROGRAM ARGS...
//
// Runs PROGRAM as a child with RLIMIT_FSIZE set to BYTES and SIGXFSZ
// ignored (so a write past the limit fails with EFBIG instead of killing
// it), forwards SIGTERM and SIGINT to it, and once it has ended writes its
// peak resident set size in KiB to FILE. --stderr-pipe gives it a stderr
// that is a pipe nobody reads: "closed", its reading end already gone (a
// terminal or launcher that went away); "undrained", held open here but
// never read (a launcher that does not keep up), so it fills up. Ends the
// way the child ended: with its exit code, or by the same signal.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t childPid = 0;

void forward(int signalNumber) {
    if (childPid > 0) {
        ::kill(childPid, signalNumber);
    }
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: limited_run [--file-limit BYTES] [--peak-rss FILE] "
                 "[--stderr-pipe closed|undrained] -- PROGRAM ARGS...\n");
    std::exit(125);
}

}  // namespace

int main(int argc, char** argv) {
    long long fileLimit = -1;
    const char* peakRssFile = nullptr;
    std::string stderrPipe;
    int at = 1;
    for (; at < argc; ++at) {
        const std::string option = argv[at];
        if (option == "--") {
            ++at;
            break;
        }
        if (at + 1 >= argc) {
            usage();
        }
        if (option == "--stderr-pipe") {
            stderrPipe = argv[++at];
            if (stderrPipe != "closed" && stderrPipe != "undrained") {
                usage();
            }
        } else if (option == "--file-limit") {
            fileLimit = std::atoll(argv[++at]);
        } else if (option == "--peak-rss") {
            peakRssFile = argv[++at];
        } else {
            usage();
        }
    }
    if (at >= argc) {
        usage();
    }

    // Blocked until the child's PID is known, so none is lost on the way.
    sigset_t forwarded;
    sigemptyset(&forwarded);
    sigaddset(&forwarded, SIGTERM);
    sigaddset(&forwarded, SIGINT);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &forwarded, &previous);

    int pipeEnds[2] = {-1, -1};
    if (!stderrPipe.empty() && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        std::perror("limited_run: pipe");
        return 126;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("limited_run: fork");
        return 126;
    }
    if (child == 0) {
        // Nothing outlives the launcher: a killed test leaves no child.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
            _exit(127);
        }
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        std::signal(SIGXFSZ, SIG_IGN);
        if (!stderrPipe.empty() &&
            (::close(pipeEnds[0]) != 0 || ::dup2(pipeEnds[1], STDERR_FILENO) < 0)) {
            _exit(127);
        }
        if (fileLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                std::perror("limited_run: setrlimit");
                _exit(127);
            }
        }
        ::execvp(argv[at], argv + at);
        std::fprintf(stderr, "limited_run: cannot run %s: %s\n", argv[at], std::strerror(errno));
        _exit(127);
    }

    if (!stderrPipe.empty()) {
        ::close(pipeEnds[1]);
        // "undrained": the reading end stays open, unread, until the end.
        if (stderrPipe == "closed") {
            ::close(pipeEnds[0]);
        }
    }
    childPid = child;
    struct sigaction action {};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigprocmask(SIG_SETMASK, &previous, nullptr);

    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("limited_run: wait4");
            return 126;
        }
    }
    if (peakRssFile != nullptr) {
        if (FILE* out = std::fopen(peakRssFile, "w")) {
            std::fprintf(out, "%ld\n", usage.ru_maxrss);
            std::fclose(out);
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    const int signalNumber = WIFSIGNALED(status) ? WTERMSIG(status) : SIGABRT;
    std::signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
    return 128 + signalNumber;
}
