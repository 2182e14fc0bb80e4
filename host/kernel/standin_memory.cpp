// The stand-in kernel's memory and palette services, the same on every
// platform: blocks and palettes come from the C heap. A palette is a copy
// of the module's entries with their count in front, released by the host.
#include <cstdlib>
#include <cstring>

#include "host/kernel/imgkernel.h"

namespace {

struct Palette {
    int32_t count;
    PaletteEntry entries[1];
};

}  // namespace

extern "C" {

IMGFILTER_EXPORT void* IMGFILTER_CDECL kernelAlloc(uint32_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

IMGFILTER_EXPORT int32_t IMGFILTER_CDECL kernelFree(void* block) {
    std::free(block);
    return 0;
}

IMGFILTER_EXPORT uintptr_t IMGFILTER_CDECL kernelCreatePalette(const PaletteEntry* entries, int32_t count) {
    if (count < 0 || (count > 0 && entries == nullptr)) {
        return 0;
    }
    const size_t bytes = sizeof(Palette) + sizeof(PaletteEntry) * static_cast<size_t>(count);
    auto* palette = static_cast<Palette*>(std::malloc(bytes));
    if (palette == nullptr) {
        return 0;
    }
    palette->count = count;
    if (count > 0) {
        std::memcpy(palette->entries, entries, sizeof(PaletteEntry) * static_cast<size_t>(count));
    }
    return reinterpret_cast<uintptr_t>(palette);
}

IMGFILTER_EXPORT int32_t IMGFILTER_CDECL imgkernelPaletteCount(uintptr_t palette) {
    return palette == 0 ? 0 : reinterpret_cast<const Palette*>(palette)->count;
}

IMGFILTER_EXPORT const PaletteEntry* IMGFILTER_CDECL imgkernelPaletteEntries(uintptr_t palette) {
    return palette == 0 ? nullptr : reinterpret_cast<const Palette*>(palette)->entries;
}

IMGFILTER_EXPORT void IMGFILTER_CDECL imgkernelReleasePalette(uintptr_t palette) {
    std::free(reinterpret_cast<Palette*>(palette));
}

}  // extern "C"
