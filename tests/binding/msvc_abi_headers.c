/* The public headers as an MSVC (or clang-cl) host compiles them, as C and
 * as C++, for 32-bit and 64-bit Windows: clang checks this file for the
 * MSVC targets with -fms-compatibility, so the layout assertions of
 * filter/records.h hold under MSVC's record layout, with MSVC's spelling
 * of FltSaveRequest's packing and alignment.
 *
 * It also is a DLL host: it defines the DllMain every DLL has, with the
 * Windows types, which the public headers must leave free. */
#include "filter/records.h"
#include "host/kernel/imgkernel.h"
#include "kernel/kernel_services.h"

#if !defined(_MSC_VER) || defined(__GNUC__)
#error "compile this file as an MSVC host: clang --target=*-windows-msvc -fms-compatibility"
#endif

#ifdef __cplusplus
#define HOST_ASSERT(condition, text) static_assert(condition, text)
#define HOST_ALIGNOF(type) alignof(type)
#else
#define HOST_ASSERT(condition, text) _Static_assert(condition, text)
#define HOST_ALIGNOF(type) _Alignof(type)
#endif

/* A record of the host's own, with FltSaveRequest after a lone byte: the
 * request stays pointer-aligned inside it, and so does its hostBlock. */
typedef struct HostSaveJob {
    char tag;
    FltSaveRequest request;
} HostSaveJob;

HOST_ASSERT(offsetof(HostSaveJob, request) == sizeof(void*), "a member request is pointer-aligned");
HOST_ASSERT(offsetof(HostSaveJob, request.hostBlock) % HOST_ALIGNOF(uintptr_t) == 0,
            "&request.hostBlock is a well-aligned uintptr_t*");

/* Windows' own types for DllMain, as windows.h spells them. */
typedef int BOOL;
typedef unsigned long DWORD;
typedef struct HINSTANCE__* HINSTANCE;

#ifdef __cplusplus
extern "C" {
#endif

__declspec(dllexport) BOOL __stdcall DllMain(HINSTANCE module, DWORD reason, void* reserved);

BOOL __stdcall DllMain(HINSTANCE module, DWORD reason, void* reserved) {
    (void)module;
    (void)reserved;
    return reason <= 3u;
}

#ifdef __cplusplus
}
#endif
