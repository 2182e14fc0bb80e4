// The kernel services the filter module calls while the loader runs it:
// one read-only file, named streamFileName, whose bytes come from a
// ByteSupply; memory from the C heap; palettes copied for the host.
// Constructing a StreamKernel installs it for the calling thread;
// destroying it puts back the kernel served before.
#ifndef IMGFILTER_HOST_GDK_PIXBUF_STREAM_KERNEL_H
#define IMGFILTER_HOST_GDK_PIXBUF_STREAM_KERNEL_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/gdk-pixbuf/byte_supply.h"
#include "host/kernel/imgkernel.h"

namespace imgfilter::pixbuf {

inline constexpr const char* streamFileName = "picture.img";

class StreamKernel {
public:
    explicit StreamKernel(ByteSupply& supply);
    ~StreamKernel();
    StreamKernel(const StreamKernel&) = delete;
    StreamKernel& operator=(const StreamKernel&) = delete;

private:
    // The module opens the file once to probe it and once to load it.
    static constexpr size_t handleCount = 4;

    static int32_t openFile(void* context, const char* fileName, int32_t flags, int32_t permission);
    static int32_t closeFile(void* context, int32_t handle);
    static int32_t readFile(void* context, int32_t handle, void* buffer, uint32_t count);
    static int32_t writeFile(void* context, int32_t handle, const void* buffer, uint32_t count);
    static int32_t seekFile(void* context, int32_t handle, int32_t offset, int32_t origin);
    static void* alloc(void* context, uint32_t size);
    static int32_t free(void* context, void* block);
    static uintptr_t createPalette(void* context, const PaletteEntry* entries, int32_t count);
    static int32_t paletteCount(void* context, uintptr_t palette);
    static const PaletteEntry* paletteEntries(void* context, uintptr_t palette);
    static void releasePalette(void* context, uintptr_t palette);
    static int32_t openForHost(void* context, const char* fileName);
    static int32_t closeForHost(void* context, int32_t handle);

    int32_t open(const char* fileName, int32_t flags);
    bool holds(int32_t handle) const;

    ByteSupply& supply_;
    std::array<bool, handleCount> open_{};
    std::array<size_t, handleCount> position_{};
    ImgkernelServices services_{};
    const ImgkernelServices* previous_ = nullptr;
};

}  // namespace imgfilter::pixbuf

#endif
