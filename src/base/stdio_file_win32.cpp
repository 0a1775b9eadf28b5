// The C runtime's wide and 64-bit calls: _wfopen on the converted name (the
// same code page as fopen's own conversion, without its MAX_PATH limit),
// _fseeki64, and _filelengthi64 on the stream's descriptor.
#include "base/stdio_file.h"

#include <io.h>

#include <limits>

#include "base/wide_path.h"

std::FILE* openFile(const std::string& path, const char* mode) {
    const std::string modeText(mode);
    const std::wstring wideMode(modeText.begin(), modeText.end());
    return _wfopen(widePath(path).c_str(), wideMode.c_str());
}

bool seekFile(FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<__int64>::max())) {
        return false;
    }
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::int64_t openFileLength(FILE* file) {
    return _filelengthi64(_fileno(file));
}
