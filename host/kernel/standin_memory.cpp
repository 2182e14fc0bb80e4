// The stand-in kernel's memory and palette services, the same on every
// platform: blocks and palettes come from the C heap. A palette is a copy
// of the module's entries with their count in front, released by the host.
#include <cstdlib>
#include <cstring>

#include <cerrno>

#include "host/kernel/imgkernel.h"
#include "host/kernel/standin.h"

namespace {

struct Palette {
    int32_t count;
    PaletteEntry entries[1];
};

}  // namespace

namespace imgkernel::standin {

void* alloc(uint32_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        imgkernelSetLastError(ENOMEM);
    }
    return block;
}

int32_t free(void* block) {
    std::free(block);
    return 0;
}

uintptr_t createPalette(const PaletteEntry* entries, int32_t count) {
    if (count < 0 || (count > 0 && entries == nullptr)) {
        imgkernelSetLastError(EINVAL);
        return 0;
    }
    const size_t bytes = sizeof(Palette) + sizeof(PaletteEntry) * static_cast<size_t>(count);
    auto* palette = static_cast<Palette*>(std::malloc(bytes));
    if (palette == nullptr) {
        imgkernelSetLastError(ENOMEM);
        return 0;
    }
    palette->count = count;
    if (count > 0) {
        std::memcpy(palette->entries, entries, sizeof(PaletteEntry) * static_cast<size_t>(count));
    }
    return reinterpret_cast<uintptr_t>(palette);
}

int32_t paletteCount(uintptr_t palette) {
    return palette == 0 ? 0 : reinterpret_cast<const Palette*>(palette)->count;
}

const PaletteEntry* paletteEntries(uintptr_t palette) {
    return palette == 0 ? nullptr : reinterpret_cast<const Palette*>(palette)->entries;
}

void releasePalette(uintptr_t palette) { std::free(reinterpret_cast<Palette*>(palette)); }

}  // namespace imgkernel::standin
