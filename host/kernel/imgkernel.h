/*
 * Host-side API of the project's imaging kernel (libimgkernel, OSMIDE.dll
 * on Windows): the library that provides the eight services of
 * kernel/kernel_services.h to the filter module.
 *
 * By default the services work over the operating system's files and the
 * C heap (the stand-in kernel). A host may install a kernel of its own for
 * the calling thread (imgkernelInstall): from then on every service the
 * module calls on that thread, and the palette and host-open calls below,
 * go to it. The project's in-memory kernel (host/memory_kernel.h) is one;
 * a host that serves bytes it already holds (a desktop loader, a script)
 * can bring another.
 *
 * A palette made by kernelCreatePalette is a copy of the module's entries
 * that belongs to the host: the module stores the value in
 * HostBitmap.palette and never releases it. The host reads the entries back
 * and releases the palette through these calls.
 *
 * The module never learns why a service failed, and ignores what closing a
 * file returns. The kernel keeps the reason of the last failed call on each
 * thread, a close included, for the host to read after an entry point
 * returns (imgkernelLastError).
 */
#ifndef IMGFILTER_HOST_KERNEL_IMGKERNEL_H
#define IMGFILTER_HOST_KERNEL_IMGKERNEL_H

#include <stdint.h>

#include "filter/export.h"
#include "kernel/kernel_services.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of entries of a palette value, or 0 for the value 0. */
IMGFILTER_EXPORT int32_t IMGFILTER_CDECL imgkernelPaletteCount(uintptr_t palette);
/* The palette's entries (imgkernelPaletteCount of them), or null for 0. */
IMGFILTER_EXPORT const PaletteEntry* IMGFILTER_CDECL imgkernelPaletteEntries(uintptr_t palette);
/* Releases a palette; 0 is accepted and ignored. */
IMGFILTER_EXPORT void IMGFILTER_CDECL imgkernelReleasePalette(uintptr_t palette);

/*
 * Opens a file for reading as a host does before fltInfo, which takes an
 * open handle; a kernel that logs the module's calls does not log this
 * one. Returns a handle or a negative value.
 */
IMGFILTER_EXPORT int32_t IMGFILTER_CDECL imgkernelOpenForHost(const char* fileName);
/* Closes a handle from imgkernelOpenForHost; returns 0 or -1. */
IMGFILTER_EXPORT int32_t IMGFILTER_CDECL imgkernelCloseForHost(int32_t handle);

/*
 * The reason the calling thread's last failed service call failed, as an
 * errno value (ENOENT, ENOSPC, EIO ...), or 0 when no call has failed since
 * the last imgkernelClearError. A host clears it before an entry point and
 * reads it after: a save whose file failed to close has a non-zero reason
 * although the module reported success.
 */
IMGFILTER_EXPORT int32_t IMGFILTER_CDECL imgkernelLastError(void);
IMGFILTER_EXPORT void IMGFILTER_CDECL imgkernelClearError(void);
/* For installed kernels: records the reason of a call that failed. */
IMGFILTER_EXPORT void IMGFILTER_CDECL imgkernelSetLastError(int32_t reason);

/*
 * A kernel of the host's own. Each function receives `context` first, then
 * the arguments of the service of the same name. Every member must be set.
 */
typedef struct ImgkernelServices {
    void* context;
    int32_t (*openFile)(void* context, const char* fileName, int32_t flags, int32_t permission);
    int32_t (*closeFile)(void* context, int32_t handle);
    int32_t (*readFile)(void* context, int32_t handle, void* buffer, uint32_t count);
    int32_t (*writeFile)(void* context, int32_t handle, const void* buffer, uint32_t count);
    int32_t (*seekFile)(void* context, int32_t handle, int32_t offset, int32_t origin);
    void* (*alloc)(void* context, uint32_t size);
    int32_t (*free)(void* context, void* block);
    uintptr_t (*createPalette)(void* context, const PaletteEntry* entries, int32_t count);
    int32_t (*paletteCount)(void* context, uintptr_t palette);
    const PaletteEntry* (*paletteEntries)(void* context, uintptr_t palette);
    void (*releasePalette)(void* context, uintptr_t palette);
    int32_t (*openForHost)(void* context, const char* fileName);
    int32_t (*closeForHost)(void* context, int32_t handle);
} ImgkernelServices;

/*
 * Serves the calling thread's kernel calls by `services` (null: the
 * stand-in over files) and returns the kernel served before, for the host
 * to put back when it is done. The table must live while it is installed.
 */
IMGFILTER_EXPORT const ImgkernelServices* IMGFILTER_CDECL
imgkernelInstall(const ImgkernelServices* services);

#ifdef __cplusplus
}
#endif

#endif
