// message ─► one reading of the local clock ─► "\r\nYYYY-Mon-DD.hh.mm.ss - "
// entry ─► the run's budget (past its cap: counted, not written) ─► one
// unbuffered write to that day's .log in the working folder (or the
// fallback log) ─► the observer, when one is set.
#include "report/dated_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/stdio_file.h"
#include "report/fallback_log.h"
#include "report/log_budget.h"

namespace {

LogObserver logObserver = nullptr;
std::atomic<bool> fallbackAllowed{false};
// The update worker, its checking thread and the entry point all log.
std::mutex budgetMutex;
LogBudget runBudget(kRunLogCap);

bool takeFromBudget(std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(budgetMutex);
    return runBudget.take(bytes);
}

// The English abbreviations, whatever locale the process runs in.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm localTimeOf(std::time_t when) {
    // std::localtime shares one static result; the update worker and the
    // entry point may both log.
    static std::mutex localtimeMutex;
    std::lock_guard<std::mutex> lock(localtimeMutex);
    const std::tm* local = std::localtime(&when);
    return local != nullptr ? *local : std::tm{};
}

std::string formatDate(const std::tm& t) {
    char text[30];
    std::snprintf(text, sizeof text, "%04d-%s-%02d", t.tm_year + 1900, kMonths[t.tm_mon % 12],
                  t.tm_mday);
    return text;
}

std::string formatTime(const std::tm& t) {
    char text[30];
    std::snprintf(text, sizeof text, "%s.%02d.%02d.%02d", formatDate(t).c_str(), t.tm_hour,
                  t.tm_min, t.tm_sec);
    return text;
}

std::string fileNameFor(const std::tm& t) {
    return formatDate(t) + ".log";
}

std::string entryFor(const std::string& message, const std::tm& t) {
    return "\r\n" + formatTime(t) + " - " + message;
}

}  // namespace

std::string logFileNameAt(std::time_t when) {
    return fileNameFor(localTimeOf(when));
}

std::string logEntryAt(const std::string& message, std::time_t when) {
    return entryFor(message, localTimeOf(when));
}

namespace {

void writeEntry(const std::string& message, std::time_t when) {
    // One reading of the clock gives both the file and the entry time, so an
    // entry just after midnight lands in the new day's file.
    const std::tm local = localTimeOf(when);
    const std::string entry = entryFor(message, local);
    {
        const std::string fileName = fileNameFor(local);
        FileHandle file(std::fopen(fileName.c_str(), "ab"));
        if (!file && fallbackAllowed) {
            file.reset(openFallbackLog(fileName));
        }
        if (file) {
            // Unbuffered: the entry reaches the file in exactly one write.
            std::setvbuf(file.get(), nullptr, _IONBF, 0);
            std::fwrite(entry.data(), 1, entry.size(), file.get());
        }
    }
    if (logObserver != nullptr) {
        logObserver(message);
    }
}

}  // namespace

void appendLogAt(const std::string& message, std::time_t when) {
    // The entry's bytes: CR LF, the 20-character time, " - ", the message.
    if (takeFromBudget(message.size() + 25)) {
        writeEntry(message, when);
    }
}

void endRunLog() {
    std::string text;
    {
        const std::lock_guard<std::mutex> lock(budgetMutex);
        text = runBudget.takeLeftOutText();
    }
    if (!text.empty()) {
        writeEntry(text, std::time(nullptr));
    }
}

void appendLog(std::string message) {
    appendLogAt(message, std::time(nullptr));
}

void allowFallbackLog() {
    fallbackAllowed = true;
}

void setLogObserver(LogObserver observer) {
    logObserver = observer;
}
