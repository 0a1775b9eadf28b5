// The fallback log in the user's temporary folder (GetTempPathW: %TMP%,
// %TEMP%, the profile), through the wide calls: the folder's name may hold
// characters the ANSI code page lacks.
#include "report/fallback_log.h"

#include <windows.h>

std::FILE* openFallbackLog(const std::string& fileName) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        return nullptr;
    }
    std::wstring path(folder, length);
    path += L"quorvel-updater-";
    // The log's own name is plain ASCII.
    path.append(fileName.begin(), fileName.end());
    return _wfopen(path.c_str(), L"ab");
}
