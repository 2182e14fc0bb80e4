// The stand-in kernel's own services over the operating system's files and
// the C heap: what the exported services do when no kernel is installed on
// the calling thread (kernel_dispatch.cpp). A failed call records its
// reason with imgkernelSetLastError.
#ifndef IMGFILTER_HOST_KERNEL_STANDIN_H
#define IMGFILTER_HOST_KERNEL_STANDIN_H

#include <cerrno>
#include <cstdint>

#include "host/kernel/imgkernel.h"
#include "kernel/kernel_services.h"

namespace imgkernel::standin {

// The largest transfer a service reports: its result is an int32.
constexpr uint32_t largestTransfer = 0x7FFFFFFFu;

// Returns `failure` after recording errno as the thread's last error.
inline int32_t failed(int32_t failure = -1) {
    imgkernelSetLastError(errno != 0 ? errno : EIO);
    return failure;
}

// Reads until `count` bytes are in, the file ends, or an error occurs
// after nothing was read. `step(offset, remaining)` is one system read into
// the buffer at `offset`: the bytes it moved, 0 at the end, or a negative
// value with errno set; interrupted reads are retried.
template <typename Step>
int32_t readWhole(uint32_t count, Step step) {
    count = count > largestTransfer ? largestTransfer : count;
    uint32_t done = 0;
    while (done < count) {
        const auto got = step(done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return done > 0 ? static_cast<int32_t>(done) : failed();
        }
        if (got == 0) {
            break;
        }
        done += static_cast<uint32_t>(got);
    }
    return static_cast<int32_t>(done);
}

// Writes all `count` bytes, or fails: a short count (or -1 when nothing
// was written) with the reason recorded. `step` as for readWhole; a step
// that writes nothing means the device is full.
template <typename Step>
int32_t writeWhole(uint32_t count, Step step) {
    if (count > largestTransfer) {
        imgkernelSetLastError(EFBIG);
        return -1;
    }
    uint32_t done = 0;
    while (done < count) {
        const auto put = step(done, count - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            if (put == 0) {
                errno = ENOSPC;
            }
            return done > 0 ? failed(static_cast<int32_t>(done)) : failed();
        }
        done += static_cast<uint32_t>(put);
    }
    return static_cast<int32_t>(done);
}

int32_t openFile(const char* fileName, int32_t flags, int32_t permission);
int32_t closeFile(int32_t handle);
int32_t readFile(int32_t handle, void* buffer, uint32_t count);
int32_t writeFile(int32_t handle, const void* buffer, uint32_t count);
int32_t seekFile(int32_t handle, int32_t offset, int32_t origin);

void* alloc(uint32_t size);
int32_t free(void* block);
uintptr_t createPalette(const PaletteEntry* entries, int32_t count);
int32_t paletteCount(uintptr_t palette);
const PaletteEntry* paletteEntries(uintptr_t palette);
void releasePalette(uintptr_t palette);

}  // namespace imgkernel::standin

#endif
