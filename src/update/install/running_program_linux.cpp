// /proc/self/exe, read once at the first call ─► compared with the working
// folder joined with the manifest name.
#include "install/running_program.h"

#include <filesystem>
#include <system_error>

namespace {

// Read once: after the file has been renamed over, the link names the
// old, now unnamed file ("... (deleted)").
std::string runningProgramPath() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

}  // namespace

bool isRunningProgram(const std::string& target) {
    static const std::string self = runningProgramPath();
    std::error_code error;
    // The kernel's working directory has no symbolic links, as the link does not.
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (self.empty() || error) {
        return false;
    }
    return (folder / target).string() == self;
}
