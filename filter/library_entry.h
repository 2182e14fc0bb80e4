/*
 * DllMain, the library notification entry the module exports besides its
 * three entry points (filter/imgfilter.def, filter/imgfilter.map). It does
 * nothing and returns 1.
 *
 * Private to the module and its tests, and not installed: a host that is a
 * DLL defines a DllMain of its own, which would clash with this prototype,
 * so the public filter/records.h does not declare it. A host that calls the
 * module's DllMain looks it up (GetProcAddress, dlsym) with this signature.
 */
#ifndef IMGFILTER_FILTER_LIBRARY_ENTRY_H
#define IMGFILTER_FILTER_LIBRARY_ENTRY_H

#include <stdint.h>

#include "filter/export.h"

/* The Windows loader calls a 32-bit DllMain with __stdcall. */
#if (defined(_WIN32) && defined(__i386__)) || defined(_M_IX86)
#define IMGFILTER_LIBRARY_ENTRY __stdcall
#else
#define IMGFILTER_LIBRARY_ENTRY
#endif

#ifdef __cplusplus
extern "C" {
#endif

IMGFILTER_EXPORT int32_t IMGFILTER_LIBRARY_ENTRY DllMain(void* module, uint32_t reason,
                                                         void* reserved);

#ifdef __cplusplus
}
#endif

#endif
