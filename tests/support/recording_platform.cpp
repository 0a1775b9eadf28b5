/*
 * Records what the core shows into one process-wide RecordedPlatform, each change under one mutex.
 * Tests reset it, run the code, then take a copy.
 */
#include "support/recording_platform.h"

#include <mutex>
#include <thread>

#include "report/platform_seam.h"

namespace {

std::mutex recordMutex;

RecordedPlatform& record() {
    // Never destroyed, so detached threads that record late still find it.
    static RecordedPlatform* const instance = new RecordedPlatform();
    return *instance;
}

}  // namespace

RecordedPlatform recordedPlatform() {
    std::lock_guard<std::mutex> lock(recordMutex);
    return record();
}

void resetRecordedPlatform() {
    std::lock_guard<std::mutex> lock(recordMutex);
    record() = RecordedPlatform{};
}

void setStatusText(std::string text) {
    std::lock_guard<std::mutex> lock(recordMutex);
    record().statusTexts.push_back(std::move(text));
}

void setProgressPercent(int percent) {
    std::lock_guard<std::mutex> lock(recordMutex);
    record().percents.push_back(percent);
}

// Pass counts are accepted but not recorded.
void showPassCounts(const PassCounts&) {}

void endProgressDialog() {
    std::lock_guard<std::mutex> lock(recordMutex);
    ++record().dialogEnds;
}

void showMessage(const std::string& text, const std::string& caption) {
    std::lock_guard<std::mutex> lock(recordMutex);
    record().messages.push_back(caption + ": " + text);
}

bool startThread(void (*procedure)()) {
    // The thread is detached, so the test cannot join it; success is always reported.
    std::thread(procedure).detach();
    return true;
}
