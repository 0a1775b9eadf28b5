// Probe file stamped ─► reopened ─► its modification time as the clock
// reading; settled identities judged against a reading. See
// file_system_clock.h.
#include "install/file_system_clock.h"

#include <cstdio>
#include <thread>

#include "base/stdio_file.h"

std::optional<std::int64_t> fileSystemNow(const std::string& probePath) {
    {
        // Closed before it is read back: some systems stamp a write only
        // when its handle closes.
        FileHandle probe(openFile(probePath, "wb"));
        if (!probe || std::fputc('t', probe.get()) == EOF || !closeFile(probe)) {
            return std::nullopt;
        }
    }
    std::optional<FileIdentity> identity;
    {
        const FileHandle probe(openFile(probePath, "rb"));
        identity = identityOfOpenFile(probe.get());
    }
    // Nothing left behind: a pass that stops early does not tidy.
    std::remove(probePath.c_str());
    if (!identity) {
        return std::nullopt;
    }
    return identity->modified;
}

std::optional<std::int64_t> fileSystemTimeAfter(std::int64_t stamp, std::chrono::milliseconds maxWait,
                                                const std::string& probePath) {
    const auto deadline = std::chrono::steady_clock::now() + maxWait;
    std::optional<std::int64_t> now = fileSystemNow(probePath);
    while (now && *now <= stamp && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = fileSystemNow(probePath);
    }
    return now;
}

bool settledBefore(const FileIdentity& identity, std::int64_t takenAt) {
    return takenAt != 0 && identity.modified < takenAt && identity.changed < takenAt;
}
