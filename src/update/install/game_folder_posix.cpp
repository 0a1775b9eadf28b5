// Names as the POSIX file calls take them: the key is the name itself (case
// counts), lstat and rmdir straight on the path.
#include "install/game_folder.h"

#include <sys/stat.h>
#include <unistd.h>

const char* const kFolderSeparators = "/";

std::string fileNameKey(const std::string& name) {
    return name;
}

bool isFolder(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool removeFolderIfEmpty(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}
