// CreateDirectoryA (an existing folder is fine) ─► the hidden attribute added
// when missing; a refusal to hide it does not fail.
#include "install/hidden_folder.h"

#include <windows.h>

bool createHiddenFolder(const std::string& path) {
    if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_HIDDEN) == 0) {
        SetFileAttributesA(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
    }
    return true;
}
