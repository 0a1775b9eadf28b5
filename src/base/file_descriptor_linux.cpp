// The whole-file-system flush, Linux's syncfs: fd only names the file
// system; every dirty file and folder entry on it goes to disk.
#include "base/file_descriptor.h"

bool flushFileSystem(int fd) {
    return ::syncfs(fd) == 0;
}
