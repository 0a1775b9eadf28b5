// The platform seam on a terminal: status, percent and counts from the
// worker ─► one display under a lock ─► stderr (a redrawn bar on a terminal,
// one line per file otherwise); logged problems printed above the bar; the
// main thread sleeps in sigwait until the worker's end signal or Ctrl-C.
#include "console/console_platform.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "base/text.h"
#include "report/dated_log.h"
#include "report/platform_seam.h"

namespace {

// Sent by endProgressDialog to the main thread's sigwait.
constexpr int kDialogEndSignal = SIGUSR1;
constexpr int kBarWidth = 24;

struct ConsoleDisplay {
    std::mutex mutex;
    bool interactive = false;
    std::string status;
    int percent = 0;
    std::string counts;  // "12/200 files, 3.1/7.4 MB, 5.2 MB/s, 2 s left"
    // Plain mode: the file named by the last line printed.
    std::string lastPrintedSubject;
    bool lineDirty = false;
};

ConsoleDisplay& display() {
    static ConsoleDisplay* const instance = new ConsoleDisplay();
    return *instance;
}

// "Updating maps/a.dat - 25%" is about "Updating maps/a.dat".
std::string subjectOf(const std::string& status) {
    const std::size_t dash = status.rfind(" - ");
    return dash == std::string::npos ? status : status.substr(0, dash);
}

void redrawLocked(ConsoleDisplay& d) {
    const int filled = d.percent * kBarWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    std::fprintf(stderr, "\r\033[K[%s] %3d%%  %s%s%s", bar.c_str(), d.percent, d.counts.c_str(),
                 d.counts.empty() ? "" : "  ", d.status.c_str());
    std::fflush(stderr);
    d.lineDirty = true;
}

void clearLineLocked(ConsoleDisplay& d) {
    if (d.interactive && d.lineDirty) {
        std::fputs("\r\033[K", stderr);
        d.lineDirty = false;
    }
}

void printProblem(const std::string& message) {
    ConsoleDisplay& d = display();
    std::lock_guard<std::mutex> lock(d.mutex);
    clearLineLocked(d);
    std::fprintf(stderr, "problem: %s\n", message.c_str());
    if (d.interactive) {
        redrawLocked(d);
    }
}

sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, kDialogEndSignal);
    return set;
}

}  // namespace

void initConsoleDisplay() {
    display().interactive = ::isatty(STDERR_FILENO) != 0;
    // A stderr nobody reads any more (the terminal or launcher gone) must
    // not end the pass: the progress lines are then simply lost.
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = handledSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    setLogObserver(printProblem);
}

void waitForDialogEnd() {
    const sigset_t set = handledSignals();
    int received = 0;
    sigwait(&set, &received);
    // Closing must not wait on stderr for ever: a writer holds the lock for
    // microseconds, unless it is stuck on a pipe nobody drains; and a full
    // pipe would block this write too.
    ConsoleDisplay& d = display();
    std::unique_lock<std::mutex> lock(d.mutex, std::defer_lock);
    for (int attempt = 0; attempt < 100 && !lock.try_lock(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pollfd output{STDERR_FILENO, POLLOUT, 0};
    if (!lock.owns_lock() || ::poll(&output, 1, 0) != 1 || (output.revents & POLLOUT) == 0) {
        return;
    }
    clearLineLocked(d);
    if (received != kDialogEndSignal) {
        std::fputs("Update interrupted.\n", stderr);
    }
}

void setStatusText(std::string text) {
    ConsoleDisplay& d = display();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.status = std::move(text);
    if (d.interactive) {
        redrawLocked(d);
        return;
    }
    const std::string subject = subjectOf(d.status);
    if (subject != d.lastPrintedSubject) {
        d.lastPrintedSubject = subject;
        std::fprintf(stderr, "%s\n", subject.c_str());
    }
}

void setProgressPercent(int percent) {
    ConsoleDisplay& d = display();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    if (d.interactive) {
        redrawLocked(d);
    }
}

void showPassCounts(const PassCounts& counts) {
    ConsoleDisplay& d = display();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.interactive) {
        return;  // a log or a pipe gets one line per file, not a ticker
    }
    char text[160];
    std::snprintf(text, sizeof text, "%d/%d files, %s/%s MB, %s MB/s, %.0f s left",
                  counts.filesDone, counts.filesTotal, megabytesText(counts.bytesDone).c_str(),
                  megabytesText(counts.bytesTotal).c_str(),
                  megabytesText(static_cast<unsigned long long>(counts.bytesPerSecond)).c_str(),
                  counts.secondsLeft);
    d.counts = text;
    redrawLocked(d);
}

void endProgressDialog() {
    ::kill(::getpid(), kDialogEndSignal);
}

void showMessage(const std::string& text, const std::string& caption) {
    {
        ConsoleDisplay& d = display();
        std::lock_guard<std::mutex> lock(d.mutex);
        clearLineLocked(d);
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
    }
    if (::isatty(STDIN_FILENO) != 0) {
        std::fputs("Press Enter to continue.", stderr);
        std::fflush(stderr);
        for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
        }
    }
}

bool startThread(void (*procedure)()) {
    try {
        std::thread(procedure).detach();
        return true;
    } catch (...) {
        return false;
    }
}
