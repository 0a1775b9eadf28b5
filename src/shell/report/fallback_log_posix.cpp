// The fallback log in $TMPDIR, or /tmp when it is not set.
#include "report/fallback_log.h"

#include <cstdlib>

std::FILE* openFallbackLog(const std::string& fileName) {
    const char* folder = std::getenv("TMPDIR");
    const std::string path =
        std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/quorvel-updater-" + fileName;
    return std::fopen(path.c_str(), "ab");
}
