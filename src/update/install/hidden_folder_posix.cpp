// mkdir (an existing real folder is fine); the leading dot of its name hides it.
#include "install/hidden_folder.h"

#include <cerrno>

#include <sys/stat.h>

bool createHiddenFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) {
        return true;
    }
    struct stat info {};
    return errno == EEXIST && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
