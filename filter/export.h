/*
 * IMGFILTER_EXPORT marks the functions a library of the project exports:
 * the module's entry points (filter/records.h) and the stand-in kernel's
 * services and palette calls (host/kernel/imgkernel.h).
 *
 * The library being built says so with a define: IMGFILTER_BUILDING_MODULE
 * for the module, IMGKERNEL_BUILDING for the stand-in kernel. Only then do
 * ELF and wasm builds, which hide every other symbol, give the function
 * default visibility. A host sees a plain declaration.
 *
 * Windows DLLs export through their definition files (filter/imgfilter.def,
 * host/kernel/osmide_standin.def), which fix the ordinals the imaging
 * kernel binds by. dllexport would add nothing to those tables but a
 * second, decorated name for the __stdcall DllMain, so the macro is empty
 * there, and a host calls the functions through an import library or
 * GetProcAddress without dllimport.
 *
 * This header depends on nothing else and is valid C and C++ for GCC,
 * Clang and MSVC.
 */
#ifndef IMGFILTER_FILTER_EXPORT_H
#define IMGFILTER_FILTER_EXPORT_H

#if (defined(IMGFILTER_BUILDING_MODULE) || defined(IMGKERNEL_BUILDING)) && defined(__GNUC__) && \
    !defined(_WIN32)
#define IMGFILTER_EXPORT __attribute__((visibility("default")))
#else
#define IMGFILTER_EXPORT
#endif

#endif
