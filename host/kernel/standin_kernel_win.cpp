// The stand-in imaging kernel for Windows (OSMIDE.dll): the eight services
// over the C runtime's low-level file calls and heap. The module's open
// flags and permissions are already in the runtime's convention, so they
// are passed to _open unchanged. Ordinals and names of the exports are in
// osmide_standin.def.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "host/kernel/imgkernel.h"

namespace {

// The runtime's read and write take at most INT_MAX bytes and an unsigned
// int count; both fit the services' results.
constexpr uint32_t largestTransfer = 0x7FFFFFFFu;

}  // namespace

extern "C" {

int32_t IMGFILTER_CDECL kernelOpenFile(const char* fileName, int32_t flags, int32_t permission) {
    if (fileName == nullptr) {
        return -1;
    }
    const int handle = ::_open(fileName, flags, permission);
    return handle < 0 ? -1 : handle;
}

int32_t IMGFILTER_CDECL kernelCloseFile(int32_t handle) {
    return ::_close(handle) == 0 ? 0 : -1;
}

// Loops until count bytes have been read, the end of the file is reached,
// or an error occurs after nothing was read.
int32_t IMGFILTER_CDECL kernelReadFile(int32_t handle, void* buffer, uint32_t count) {
    if (count > largestTransfer) {
        count = largestTransfer;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const int got = ::_read(handle, bytes + done, count - done);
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

int32_t IMGFILTER_CDECL kernelWriteFile(int32_t handle, const void* buffer, uint32_t count) {
    if (count > largestTransfer) {
        return -1;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const int put = ::_write(handle, bytes + done, count - done);
        if (put <= 0) {
            return done > 0 ? static_cast<int32_t>(done) : -1;
        }
        done += static_cast<uint32_t>(put);
    }
    return static_cast<int32_t>(done);
}

int32_t IMGFILTER_CDECL kernelSeekFile(int32_t handle, int32_t offset, int32_t origin) {
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    const long at = ::_lseek(handle, offset, whence);
    return at < 0 ? -1 : static_cast<int32_t>(at);
}

}  // extern "C"
