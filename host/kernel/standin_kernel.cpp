// The stand-in imaging kernel's file services over POSIX, with the Windows
// runtime's open flags and permissions translated; memory and palettes are
// in standin_memory.cpp. Each failure records errno as the thread's last
// error.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/kernel/imgkernel.h"
#include "host/kernel/standin.h"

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

namespace imgkernel::standin {

int32_t openFile(const char* fileName, int32_t flags, int32_t permission) {
    if (fileName == nullptr) {
        imgkernelSetLastError(EINVAL);
        return -1;
    }
    int fd;
    do {
        fd = ::open(fileName, posixOpenFlags(flags), posixPermission(permission));
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? failed() : fd;
}

// A close that fails (a write the file system deferred and could not make,
// on NFS or a full disk) is the last word on whether a saved file is whole.
int32_t closeFile(int32_t handle) { return ::close(handle) == 0 ? 0 : failed(); }

int32_t readFile(int32_t handle, void* buffer, uint32_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    return readWhole(count,
                     [&](uint32_t at, uint32_t left) { return ::read(handle, bytes + at, left); });
}

int32_t writeFile(int32_t handle, const void* buffer, uint32_t count) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    return writeWhole(
        count, [&](uint32_t at, uint32_t left) { return ::write(handle, bytes + at, left); });
}

int32_t seekFile(int32_t handle, int32_t offset, int32_t origin) {
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    const off_t at = ::lseek(handle, offset, whence);
    if (at > 0x7FFFFFFF) {
        errno = EOVERFLOW;
    }
    return at < 0 || at > 0x7FFFFFFF ? failed() : static_cast<int32_t>(at);
}

}  // namespace imgkernel::standin
