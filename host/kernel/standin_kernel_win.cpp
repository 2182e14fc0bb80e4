// The stand-in imaging kernel for Windows (OSMIDE.dll): the eight services
// over the C runtime's low-level file calls and heap. The module's open
// flags and permissions are already in the runtime's convention, so they
// are passed to _open unchanged. Ordinals and names of the exports are in
// osmide_standin.def; the exported names are defined in kernel_dispatch.cpp.
// Each failure records errno as the thread's last error.
#include <cerrno>
#include <cstdio>  // SEEK_SET, SEEK_CUR, SEEK_END

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "host/kernel/imgkernel.h"
#include "host/kernel/standin.h"

namespace imgkernel::standin {

int32_t openFile(const char* fileName, int32_t flags, int32_t permission) {
    if (fileName == nullptr) {
        imgkernelSetLastError(EINVAL);
        return -1;
    }
    const int handle = ::_open(fileName, flags, permission);
    return handle < 0 ? failed() : handle;
}

int32_t closeFile(int32_t handle) { return ::_close(handle) == 0 ? 0 : failed(); }

int32_t readFile(int32_t handle, void* buffer, uint32_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    return readWhole(count,
                     [&](uint32_t at, uint32_t left) { return ::_read(handle, bytes + at, left); });
}

int32_t writeFile(int32_t handle, const void* buffer, uint32_t count) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    return writeWhole(
        count, [&](uint32_t at, uint32_t left) { return ::_write(handle, bytes + at, left); });
}

int32_t seekFile(int32_t handle, int32_t offset, int32_t origin) {
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    const long at = ::_lseek(handle, offset, whence);
    return at < 0 ? failed() : static_cast<int32_t>(at);
}

}  // namespace imgkernel::standin
