// GetDiskFreeSpaceExW: the bytes free to the calling user (its quota
// counted), for the volume the folder lies on.
#include "install/free_space.h"

#include <windows.h>

#include "base/wide_path.h"

std::optional<std::uint64_t> freeSpaceOf(const std::string& folder) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(widePath(folder).c_str(), &available, nullptr, nullptr)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(available.QuadPart);
}
