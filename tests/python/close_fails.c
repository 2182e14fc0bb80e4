/*
 * A file system whose close reports a deferred write error, for the Python
 * package's tests: preloaded (LD_PRELOAD), it makes close() of a file open
 * for writing that holds bytes and whose path begins with
 * $IMGFILTER_CLOSE_FAILS_UNDER close it and then fail with EIO, as NFS
 * reports a write it deferred and could not make. Every other close (an
 * empty file just made, a file open for reading) is the C library's.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int failsOnClose(int descriptor) {
    const char* folder = getenv("IMGFILTER_CLOSE_FAILS_UNDER");
    if (folder == NULL || *folder == '\0') {
        return 0;
    }
    const int flags = fcntl(descriptor, F_GETFL);
    struct stat status;
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || fstat(descriptor, &status) != 0 ||
        status.st_size == 0) {
        return 0;
    }
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) {
        return 0;
    }
    path[length] = '\0';
    return strncmp(path, folder, strlen(folder)) == 0;
}

int close(int descriptor) {
    static int (*realClose)(int);
    if (realClose == NULL) {
        realClose = (int (*)(int))dlsym(RTLD_NEXT, "close");
    }
    const int fails = failsOnClose(descriptor);
    const int result = realClose(descriptor);
    if (result == 0 && fails) {
        errno = EIO;
        return -1;
    }
    return result;
}
