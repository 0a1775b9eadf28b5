#include "install/game_folder.h"

#include <windows.h>

const char* const kFolderSeparators = "/\\";

// Through the ANSI code page, as the file calls see the name, then upper
// case as the file system folds it.
std::string fileNameKey(const std::string& name) {
    const int length = static_cast<int>(name.size());
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    const int converted = MultiByteToWideChar(CP_ACP, 0, name.data(), length, wide.data(), length);
    if (converted <= 0) {
        return name;
    }
    wide.resize(static_cast<std::size_t>(converted));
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
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool removeFolderIfEmpty(const std::string& path) {
    return isFolder(path) && RemoveDirectoryA(path.c_str()) != FALSE;
}
