// _wfopen on the converted name: the same code page as fopen's own
// conversion, without its MAX_PATH limit.
#include "base/file_open.h"

#include "base/wide_path.h"

std::FILE* openFile(const std::string& path, const char* mode) {
    const std::string modeText(mode);
    const std::wstring wideMode(modeText.begin(), modeText.end());
    return _wfopen(widePath(path).c_str(), wideMode.c_str());
}
