// FileIdentity from the handle under the stream: size, last write time,
// volume serial and file index from GetFileInformationByHandle, the change
// time from GetFileInformationByHandleEx (FileBasicInfo).
#include "base/file_identity.h"

#include <windows.h>
#include <io.h>

namespace {

// 100 ns units since 1601 to nanoseconds since 1970.
constexpr std::int64_t kEpochDifference = 116444736000000000;

// fileTime counts 100 ns ticks since 1601. The epoch gap is subtracted before scaling, so the
// multiply stays within int64 for present-day times.
std::int64_t nanoseconds(std::int64_t fileTime) {
    return (fileTime - kEpochDifference) * 100;
}

// FILETIME splits the tick count into two 32-bit halves; the high half is shifted up and ORed with
// the low.
std::int64_t nanoseconds(const FILETIME& time) {
    return nanoseconds(static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                                 time.dwLowDateTime));
}

// The identity, plus whether the handle is a folder, so each caller can reject the wrong kind.
struct HandleIdentity {
    FileIdentity identity;
    bool isFolder = false;
};

std::optional<HandleIdentity> identityOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO basic{};
    // Both queries must succeed: the change time comes only from the Ex call's FileBasicInfo.
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return std::nullopt;
    }
    HandleIdentity result;
    FileIdentity& identity = result.identity;
    identity.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    identity.modified = nanoseconds(information.ftLastWriteTime);
    identity.changed = nanoseconds(basic.ChangeTime.QuadPart);
    // The 32-bit volume serial widens into the 64-bit field.
    identity.volume = information.dwVolumeSerialNumber;
    identity.fileId = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    result.isFolder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return result;
}

}  // namespace

std::optional<FileIdentity> identityOfOpenFile(std::FILE* file) {
    if (file == nullptr) {
        return std::nullopt;
    }
    // The stream's C runtime descriptor maps to its Windows handle; FILE_TYPE_DISK rules out
    // consoles and pipes.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
        return std::nullopt;
    }
    const std::optional<HandleIdentity> found = identityOfHandle(handle);
    // A folder behind the stream is refused here, since only a regular file gets an identity.
    if (!found || found->isFolder) {
        return std::nullopt;
    }
    return found->identity;
}

std::optional<FileIdentity> identityOfFolder(const std::string& path) {
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileA open a folder. Asking only for attributes, with
    // every sharing mode, leaves others free to use it.
    const HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const std::optional<HandleIdentity> found = identityOfHandle(handle);
    // Closed before the kind is checked, so every path out releases the handle.
    CloseHandle(handle);
    if (!found || !found->isFolder) {
        return std::nullopt;
    }
    // Only which folder it is: its times change with every file made in it.
    return FileIdentity{0, 0, 0, found->identity.volume, found->identity.fileId};
}
