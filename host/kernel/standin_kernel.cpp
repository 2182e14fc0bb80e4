// The stand-in imaging kernel's file services over POSIX, with the Windows
// runtime's open flags and permissions translated; memory and palettes are
// in standin_memory.cpp.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/kernel/imgkernel.h"

namespace {

int posixOpenFlags(int32_t flags) {
    int result = O_CLOEXEC;
    if ((flags & kernelOpenReadWrite) != 0) {
        result |= O_RDWR;
    } else if ((flags & kernelOpenWriteOnly) != 0) {
        result |= O_WRONLY;
    } else {
        result |= O_RDONLY;
    }
    if ((flags & kernelOpenCreate) != 0) {
        result |= O_CREAT;
    }
    if ((flags & kernelOpenTruncate) != 0) {
        result |= O_TRUNC;
    }
    return result;  // binary (0x8000) means nothing on POSIX
}

// On Windows a file is always readable; the write permission decides
// whether it is read-only. The process's umask applies as usual.
mode_t posixPermission(int32_t permission) {
    return (permission & kernelPermissionWrite) != 0 ? 0666 : 0444;
}

}  // namespace

extern "C" {

IMGFILTER_EXPORT int32_t kernelOpenFile(const char* fileName, int32_t flags, int32_t permission) {
    if (fileName == nullptr) {
        return -1;
    }
    int fd;
    do {
        fd = ::open(fileName, posixOpenFlags(flags), posixPermission(permission));
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : fd;
}

IMGFILTER_EXPORT int32_t kernelCloseFile(int32_t handle) {
    return ::close(handle) == 0 ? 0 : -1;
}

// Loops until count bytes have been read, the end of the file is reached,
// or an error occurs after nothing was read.
IMGFILTER_EXPORT int32_t kernelReadFile(int32_t handle, void* buffer, uint32_t count) {
    if (count > 0x7FFFFFFFu) {
        count = 0x7FFFFFFFu;  // the result is an int32
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(handle, bytes + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return done > 0 ? static_cast<int32_t>(done) : -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<uint32_t>(got);
    }
    return static_cast<int32_t>(done);
}

IMGFILTER_EXPORT int32_t kernelWriteFile(int32_t handle, const void* buffer, uint32_t count) {
    if (count > 0x7FFFFFFFu) {
        return -1;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(handle, bytes + done, count - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return done > 0 ? static_cast<int32_t>(done) : -1;
        }
        done += static_cast<uint32_t>(put);
    }
    return static_cast<int32_t>(done);
}

IMGFILTER_EXPORT int32_t kernelSeekFile(int32_t handle, int32_t offset, int32_t origin) {
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    const off_t at = ::lseek(handle, offset, whence);
    return at < 0 || at > 0x7FFFFFFF ? -1 : static_cast<int32_t>(at);
}

}  // extern "C"
