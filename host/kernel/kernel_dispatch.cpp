// The kernel's exported calls. Each goes to the kernel installed on the
// calling thread, if a host installed one, else to the stand-in over files
// and the C heap (standin.h). The thread's last error lives here too.
#include "host/kernel/imgkernel.h"
#include "host/kernel/standin.h"

namespace {

// Every service call reads the installed kernel. The initial-exec model
// makes that one load from the thread pointer instead of a call to the
// dynamic loader's TLS lookup; the two variables fit the static TLS space
// that the loader keeps for libraries opened at run time.
#if defined(__GNUC__) && !defined(_WIN32)
#define IMGKERNEL_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define IMGKERNEL_FAST_TLS
#endif

thread_local const ImgkernelServices* installedKernel IMGKERNEL_FAST_TLS = nullptr;
thread_local int32_t lastError IMGKERNEL_FAST_TLS = 0;

}  // namespace

extern "C" {

// Only the pointer is kept, so the table must stay alive until another install replaces it.
// Returning the previous one lets installs nest: a caller that puts it back on leaving, as
// ScopedKernel does, restores whatever was served before, including null.
IMGFILTER_EXPORT const ImgkernelServices* IMGFILTER_CDECL
imgkernelInstall(const ImgkernelServices* services) {
    const ImgkernelServices* previous = installedKernel;
    installedKernel = services;
    return previous;
}

// A successful service call does not reset this value, so a nonzero reason may stem from an
// earlier call. To tie it to one call, clear it first and read it on the same thread.
IMGFILTER_EXPORT int32_t IMGFILTER_CDECL imgkernelLastError(void) { return lastError; }
IMGFILTER_EXPORT void IMGFILTER_CDECL imgkernelClearError(void) { lastError = 0; }
IMGFILTER_EXPORT void IMGFILTER_CDECL imgkernelSetLastError(int32_t reason) { lastError = reason; }

IMGFILTER_EXPORT int32_t IMGFILTER_CDECL kernelOpenFile(const char* fileName, int32_t flags,
                                                        int32_t permission) {
    // One read into a local makes the null test and the call use the same table. The entry itself
    // is called unchecked, so an installed table needs all its functions filled in.
    const ImgkernelServices* k = installedKernel;
    return k != nullptr ? k->openFile(k->context, fileName, flags, permission)
                        : imgkernel::standin::openFile(fileName, flags, permission);
}

// A handle has meaning only to the kernel that opened it, so the same one must be installed at
// open and at close.
IMGFILTER_EXPORT int32_t IMGFILTER_CDECL kernelCloseFile(int32_t handle) {
    const ImgkernelServices* k = installedKernel;
    return k != nullptr ? k->closeFile(k->context, handle) : imgkernel::standin::closeFile(handle);
}

IMGFILTER_EXPORT int32_t IMGFILTER_CDECL kernelReadFile(int32_t handle, void* buffer,
                                                        uint32_t count) {
    const ImgkernelServices* k = installedKernel;
    return k != nullptr ? k->readFile(k->context, handle, buffer, count)
                        : imgkernel::standin::readFile(handle, buffer, count);
}

IMGFILTER_EXPORT int32_t IMGFILTER_CDECL kernelWriteFile(int32_t handle, const void* buffer,
                                                         uint32_t count) {
    const ImgkernelServices* k = installedKernel;
    return k != nullptr ? k->writeFile(k->context, handle, buffer, count)
                        : imgkernel::standin::writeFile(handle, buffer, count);
}

IMGFILTER_EXPORT int32_t IMGFILTER_CDECL kernelSeekFile(int32_t handle, int32_t offset,
                                                        int32_t origin) {
    const ImgkernelServices* k = installedKernel;
    return k != nullptr ? k->seekFile(k->context, handle, offset, origin)
                        : imgkernel::standin::seekFile(handle, offset, origin);
}

IMGFILTER_EXPORT void* IMGFILTER_CDECL kernelAlloc(uint32_t size) {
    const ImgkernelServices* k = installedKernel;
    // Blocks are tied to their kernel too: MemoryKernel aborts when it is handed a block from
    // another heap.
    return k != nullptr ? k->alloc(k->context, size) : imgkernel::standin::alloc(size);
}

IMGFILTER_EXPORT int32_t IMGFILTER_CDECL kernelFree(void* block) {
    const ImgkernelServices* k = installedKernel;
    return k != nullptr ? k->free(k->context, block) : imgkernel::standin::free(block);
}

IMGFILTER_EXPORT uintptr_t IMGFILTER_CDECL kernelCreatePalette(const PaletteEntry* entries,
                                                               int32_t count) {
    const ImgkernelServices* k = installedKernel;
    return k != nullptr ? k->createPalette(k->context, entries, count)
                        : imgkernel::standin::createPalette(entries, count);
}

IMGFILTER_EXPORT int32_t IMGFILTER_CDECL imgkernelPaletteCount(uintptr_t palette) {
    const ImgkernelServices* k = installedKernel;
    return k != nullptr ? k->paletteCount(k->context, palette)
                        : imgkernel::standin::paletteCount(palette);
}

// The entries stay the kernel's property, and the pointer is dead once the palette is released.
IMGFILTER_EXPORT const PaletteEntry* IMGFILTER_CDECL imgkernelPaletteEntries(uintptr_t palette) {
    const ImgkernelServices* k = installedKernel;
    return k != nullptr ? k->paletteEntries(k->context, palette)
                        : imgkernel::standin::paletteEntries(palette);
}

IMGFILTER_EXPORT void IMGFILTER_CDECL imgkernelReleasePalette(uintptr_t palette) {
    const ImgkernelServices* k = installedKernel;
    if (k != nullptr) {
        k->releasePalette(k->context, palette);
    } else {
        imgkernel::standin::releasePalette(palette);
    }
}

IMGFILTER_EXPORT int32_t IMGFILTER_CDECL imgkernelOpenForHost(const char* fileName) {
    const ImgkernelServices* k = installedKernel;
    // Without an installed kernel this is an ordinary open with no write or create flag, hence
    // read-only, and the permission of 0 has no effect. An installed kernel gets a separate entry
    // so that it can tell host handles from the module's.
    return k != nullptr ? k->openForHost(k->context, fileName)
                        : imgkernel::standin::openFile(fileName, kernelOpenBinary, 0);
}

IMGFILTER_EXPORT int32_t IMGFILTER_CDECL imgkernelCloseForHost(int32_t handle) {
    const ImgkernelServices* k = installedKernel;
    return k != nullptr ? k->closeForHost(k->context, handle)
                        : imgkernel::standin::closeFile(handle);
}

}  // extern "C"
