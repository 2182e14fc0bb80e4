/*
 * The eight imaging-kernel services that the filter module imports.
 *
 * The module owns no file and no memory of its own: every handle, every
 * buffer and every palette comes from these calls, which the host (or the
 * project's stand-in kernel) provides. On Windows they are imported by
 * ordinal from the kernel library; on ELF platforms they are undefined
 * symbols that the dynamic loader binds when the module is loaded, so a
 * host that exports its own definitions receives every call.
 *
 * This header depends on nothing else of the project.
 */
#ifndef IMGFILTER_KERNEL_KERNEL_SERVICES_H
#define IMGFILTER_KERNEL_KERNEL_SERVICES_H

#include <stdint.h>

/* The C calling convention, spelled out where the platform has several. */
#if (defined(_WIN32) && defined(__i386__)) || defined(_M_IX86)
#define IMGFILTER_CDECL __cdecl
#elif defined(__i386__) && defined(__GNUC__)
#define IMGFILTER_CDECL __attribute__((cdecl))
#else
#define IMGFILTER_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One palette colour as the kernel takes it: blue, green, red, then 0. */
typedef struct PaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
} PaletteEntry;

/* Open flags and permissions, in the Windows runtime's convention. */
enum {
    kernelOpenBinary = 0x8000,
    kernelOpenTruncate = 0x0200,
    kernelOpenCreate = 0x0100,
    kernelOpenReadWrite = 0x0002,
    kernelOpenWriteOnly = 0x0001,
    kernelOpenReadOnly = 0x0000,
    kernelPermissionWrite = 0x0080,
    kernelPermissionRead = 0x0100
};

/* Returns a handle (0 or more) or a negative value on failure. */
int32_t IMGFILTER_CDECL kernelOpenFile(const char* fileName, int32_t flags, int32_t permission);
int32_t IMGFILTER_CDECL kernelCloseFile(int32_t handle);
/* Reads up to count bytes at the current position; returns the count read. */
int32_t IMGFILTER_CDECL kernelReadFile(int32_t handle, void* buffer, uint32_t count);
/* The module only ever calls this as (handle, 0, 0): back to the start. */
int32_t IMGFILTER_CDECL kernelSeekFile(int32_t handle, int32_t offset, int32_t origin);
/* Returns the count written; anything but count is a failure. */
int32_t IMGFILTER_CDECL kernelWriteFile(int32_t handle, const void* buffer, uint32_t count);
/* Copies count entries; the value returned belongs to the host. */
uintptr_t IMGFILTER_CDECL kernelCreatePalette(const PaletteEntry* entries, int32_t count);
/* Returns a block of size bytes (contents undefined) or null. */
void* IMGFILTER_CDECL kernelAlloc(uint32_t size);
int32_t IMGFILTER_CDECL kernelFree(void* block);

#ifdef __cplusplus
}
#endif

#endif
