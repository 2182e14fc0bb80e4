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

#ifdef __cplusplus
}
#endif

#endif
