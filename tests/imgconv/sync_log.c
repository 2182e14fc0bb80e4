/*
 * What imgconv asks of the disk, for its tests: preloaded (LD_PRELOAD), it
 * writes a line to the file $IMGCONV_SYNC_LOG for every fsync ("fsync
 * PATH") and every rename ("rename FROM TO"), in the order they return,
 * and makes the fsync of a file of exactly $IMGCONV_SYNC_FAILS bytes fail
 * with EIO, as a disk that cannot write the file back would (imgconv's
 * temporary files have names of their own; their sizes tell them apart).
 * Everything else is the C library's.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;

static void logLine(const char* what, const char* first, const char* second) {
    const char* path = getenv("IMGCONV_SYNC_LOG");
    if (path == NULL || *path == '\0') {
        return;
    }
    pthread_mutex_lock(&logLock);
    const int descriptor = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        char line[8192];
        const int length = snprintf(line, sizeof line, "%s %s%s%s\n", what, first,
                                    second != NULL ? " " : "", second != NULL ? second : "");
        if (length > 0 && (size_t)length < sizeof line) {
            (void)!write(descriptor, line, (size_t)length);
        }
        close(descriptor);
    }
    pthread_mutex_unlock(&logLock);
}

int fsync(int descriptor) {
    static int (*real)(int);
    if (real == NULL) {
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    }
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    const char* fails = getenv("IMGCONV_SYNC_FAILS");
    struct stat status;
    if (fails != NULL && *fails != '\0' && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
        (long long)status.st_size == atoll(fails)) {
        logLine("fsync", path, NULL);
        errno = EIO;
        return -1;
    }
    const int result = real(descriptor);
    const int reason = errno;
    logLine("fsync", path, NULL);
    errno = reason;
    return result;
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (real == NULL) {
        real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    }
    const int result = real(from, to);
    const int reason = errno;
    if (result == 0) {
        logLine("rename", from, to);
    }
    errno = reason;
    return result;
}
