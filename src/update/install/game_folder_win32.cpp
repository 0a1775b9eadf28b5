// Names through the ANSI code page and the wide calls (any path length): the
// key is the invariant upper case with '\\' as '/', as NTFS folds names.
#include "install/game_folder.h"

#include <windows.h>

#include "base/wide_path.h"

const char* const kFolderSeparators = "/\\";

// Through the ANSI code page, as the file calls see the name, then upper
// case as the file system folds it.
std::string fileNameKey(const std::string& name) {
    const std::wstring wide = ansiToWide(name);
    const int converted = static_cast<int>(wide.size());
    if (converted <= 0) {
        return name;
    }
    std::wstring upper(wide.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), converted,
                      upper.data(), converted, nullptr, nullptr, 0) != converted) {
        return name;
    }
    std::string key;
    key.reserve(upper.size() * 2);
    for (wchar_t c : upper) {
        if (c == L'\\') {
            c = L'/';
        }
        key += static_cast<char>(c & 0xFF);
        key += static_cast<char>((c >> 8) & 0xFF);
    }
    return key;
}

bool isFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool removeFolderIfEmpty(const std::string& path) {
    return isFolder(path) && RemoveDirectoryW(widePath(path).c_str()) != FALSE;
}
