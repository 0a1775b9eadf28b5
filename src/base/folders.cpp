// The parent by the last '/'; the walk through directory_iterator with
// error codes throughout, and the test seam's check before each step.
#include "base/folders.h"

#include <mutex>

namespace {

struct WalkFault {
    std::mutex mutex;
    std::string folderName;
    std::size_t afterEntries = 0;
};

WalkFault& walkFault() {
    static WalkFault fault;
    return fault;
}

// How many entries a walk of folder may visit before it fails; -1: all.
long long entriesBeforeFault(const std::filesystem::path& folder) {
    WalkFault& fault = walkFault();
    const std::lock_guard<std::mutex> lock(fault.mutex);
    if (fault.folderName.empty() || folder.filename().string() != fault.folderName) {
        return -1;
    }
    return static_cast<long long>(fault.afterEntries);
}

}  // namespace

std::string parentFolder(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

std::error_code walkFolder(const std::filesystem::path& folder, const FolderVisitor& visit) {
    const long long allowed = entriesBeforeFault(folder);
    long long visited = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        if (allowed >= 0 && visited == allowed) {
            return std::make_error_code(std::errc::io_error);
        }
        visit(*entry);
        ++visited;
    }
    return error;
}

void failFolderWalksForTests(const std::string& folderName, std::size_t afterEntries) {
    WalkFault& fault = walkFault();
    const std::lock_guard<std::mutex> lock(fault.mutex);
    fault.folderName = folderName;
    fault.afterEntries = afterEntries;
}
