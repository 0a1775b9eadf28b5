/* Loaded into the console updater (LD_PRELOAD) by the crash-state test: it
 * records, in order, what reaches the disk and when, without changing it:
 *
 *   rename SRC DST BLOB   the bytes SRC held when it was renamed (saved as BLOB)
 *   fsync PATH BLOB       a file flushed, with the bytes it held then
 *   fsyncdir PATH         a folder flushed
 *   syncfs                the whole file system flushed; followed by a
 *   held PATH BLOB        line for every file below the working folder
 *   unlink PATH           a file removed
 *   mkdir PATH            a folder made
 *
 * Lines go to $QUORVEL_FS_TRACE/trace, blobs beside it. Writes are not
 * seen one by one (stdio writes through libc's own calls): what a crash
 * keeps of a file's bytes follows from whether a flush covered them.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static int busy; /* the recorder's own file calls are not recorded */
static unsigned blobs;
static char fdPaths[1024][PATH_MAX];

#define REAL(name) \
    static __typeof__(&name) real_##name; \
    if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

static const char* traceFolder(void) { return getenv("QUORVEL_FS_TRACE"); }

static void line(const char* format, ...) {
    const char* folder = traceFolder();
    if (folder == NULL) {
        return;
    }
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/trace", folder);
    FILE* trace = fopen(path, "a");
    if (trace == NULL) {
        return;
    }
    va_list args;
    va_start(args, format);
    vfprintf(trace, format, args);
    va_end(args);
    fputc('\n', trace);
    fclose(trace);
}

/* Copies the bytes at path to a new blob; its number, or -1 when unreadable. */
static long saveBlob(const char* path) {
    const char* folder = traceFolder();
    FILE* in = folder != NULL ? fopen(path, "rb") : NULL;
    if (in == NULL) {
        return -1;
    }
    char target[PATH_MAX];
    const unsigned number = blobs++;
    snprintf(target, sizeof target, "%s/blob-%u", folder, number);
    FILE* out = fopen(target, "wb");
    char buffer[65536];
    size_t count;
    while (out != NULL && (count = fread(buffer, 1, sizeof buffer, in)) > 0) {
        fwrite(buffer, 1, count, out);
    }
    fclose(in);
    if (out != NULL) {
        fclose(out);
    }
    return number;
}

static void heldBelow(const char* folder) {
    DIR* dir = opendir(folder);
    if (dir == NULL) {
        return;
    }
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        char path[PATH_MAX];
        if (strcmp(folder, ".") == 0) {
            snprintf(path, sizeof path, "%s", entry->d_name);
        } else {
            snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        }
        struct stat status;
        if (lstat(path, &status) != 0) {
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            heldBelow(path);
        } else if (S_ISREG(status.st_mode)) {
            line("held %s %ld", path, saveBlob(path));
        }
    }
    closedir(dir);
}

static int enter(void) {
    pthread_mutex_lock(&lock);
    if (busy || traceFolder() == NULL) {
        pthread_mutex_unlock(&lock);
        return 0;
    }
    busy = 1;
    return 1;
}

static void leave(void) {
    busy = 0;
    pthread_mutex_unlock(&lock);
}

static void rememberFd(int fd, const char* path) {
    if (fd >= 0 && fd < 1024 && path != NULL) {
        snprintf(fdPaths[fd], PATH_MAX, "%s", path);
    }
}

/* The mode argument is there only when a file may be created. */
#define MODE_OF(flags, mode)                     \
    do {                                         \
        if ((flags) & (O_CREAT | O_TMPFILE)) {   \
            va_list args;                        \
            va_start(args, flags);               \
            mode = va_arg(args, mode_t);         \
            va_end(args);                        \
        }                                        \
    } while (0)

int open(const char* path, int flags, ...) {
    REAL(open);
    mode_t mode = 0;
    MODE_OF(flags, mode);
    const int fd = real_open(path, flags, mode);
    rememberFd(fd, path);
    return fd;
}

int open64(const char* path, int flags, ...) {
    REAL(open64);
    mode_t mode = 0;
    MODE_OF(flags, mode);
    const int fd = real_open64(path, flags, mode);
    rememberFd(fd, path);
    return fd;
}

static void recordFlush(int fd) {
    if (fd < 0 || fd >= 1024 || fdPaths[fd][0] == '\0') {
        return;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        line("fsyncdir %s", fdPaths[fd]);
    } else {
        line("fsync %s %ld", fdPaths[fd], saveBlob(fdPaths[fd]));
    }
}

static int recorded(int result, int fd) {
    if (result == 0 && enter()) {
        recordFlush(fd);
        leave();
    }
    return result;
}

int fsync(int fd) {
    REAL(fsync);
    return recorded(real_fsync(fd), fd);
}

int fdatasync(int fd) {
    REAL(fdatasync);
    return recorded(real_fdatasync(fd), fd);
}

int syncfs(int fd) {
    REAL(syncfs);
    const int result = real_syncfs(fd);
    if (result == 0 && enter()) {
        line("syncfs");
        heldBelow(".");
        leave();
    }
    return result;
}

int rename(const char* from, const char* to) {
    REAL(rename);
    long blob = -1;
    const int recording = enter();
    if (recording) {
        blob = saveBlob(from);
    }
    const int result = real_rename(from, to);
    if (recording) {
        if (result == 0) {
            line("rename %s %s %ld", from, to, blob);
        }
        leave();
    }
    return result;
}

int unlink(const char* path) {
    REAL(unlink);
    const int result = real_unlink(path);
    if (result == 0 && enter()) {
        line("unlink %s", path);
        leave();
    }
    return result;
}

int remove(const char* path) {
    REAL(remove);
    struct stat status;
    const int wasFile = lstat(path, &status) == 0 && !S_ISDIR(status.st_mode);
    const int result = real_remove(path);
    if (result == 0 && wasFile && enter()) {
        line("unlink %s", path);
        leave();
    }
    return result;
}

int mkdir(const char* path, mode_t mode) {
    REAL(mkdir);
    const int result = real_mkdir(path, mode);
    if (result == 0 && enter()) {
        line("mkdir %s", path);
        leave();
    }
    return result;
}
