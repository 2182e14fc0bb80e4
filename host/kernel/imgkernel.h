/*
 * Host-side API of the project's stand-in imaging kernel (libimgkernel).
 *
 * The stand-in kernel implements the eight services of
 * kernel/kernel_services.h over the operating system's files and the C
 * heap. A palette made by kernelCreatePalette is a copy of the module's
 * entries that belongs to the host: the module stores the value in
 * HostBitmap.palette and never releases it. The host reads the entries back
 * and releases the palette through these calls.
 */
#ifndef IMGFILTER_HOST_KERNEL_IMGKERNEL_H
#define IMGFILTER_HOST_KERNEL_IMGKERNEL_H

#include <stdint.h>

#include "kernel/kernel_services.h"

#if defined(_WIN32)
#define IMGKERNEL_API
#elif defined(IMGKERNEL_BUILDING) && defined(__GNUC__)
#define IMGKERNEL_API __attribute__((visibility("default")))
#else
#define IMGKERNEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Number of entries of a palette value, or 0 for the value 0. */
IMGKERNEL_API int32_t IMGFILTER_CDECL imgkernelPaletteCount(uintptr_t palette);
/* The palette's entries (imgkernelPaletteCount of them), or null for 0. */
IMGKERNEL_API const PaletteEntry* IMGFILTER_CDECL imgkernelPaletteEntries(uintptr_t palette);
/* Releases a palette; 0 is accepted and ignored. */
IMGKERNEL_API void IMGFILTER_CDECL imgkernelReleasePalette(uintptr_t palette);

#ifdef __cplusplus
}
#endif

#endif
