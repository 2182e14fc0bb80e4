// A host that is itself a DLL, as a plug-in of some larger program would be:
// it defines the DllMain every DLL has, includes the public header, and
// probes files through imgfilter.dll, which it loads on first use. It
// compiles only because filter/records.h declares no DllMain of its own.
#include <windows.h>

#include <cstdint>

#include "filter/records.h"
#include "host/kernel/imgkernel.h"

namespace {

// What DllMain was told, read back by the test program.
LONG processAttaches = 0;
HMODULE filterModule = nullptr;

using InfoEntry = int32_t(IMGFILTER_CDECL*)(FltInfoRequest*);

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        InterlockedIncrement(&processAttaches);
    } else if (reason == DLL_PROCESS_DETACH && filterModule != nullptr) {
        FreeLibrary(filterModule);
        filterModule = nullptr;
    }
    return TRUE;
}

// How often the loader has called DllMain for the process attach: 1 once
// the DLL is loaded.
__declspec(dllexport) int32_t hostDllAttachCount() { return processAttaches; }

// Probes `fileName` with the named filter DLL's fltInfo (bound by ordinal
// 100, as the imaging kernel binds it). Returns fltInfo's result, or
// fltOpenFailed when the DLL, its entry point or the file cannot be had.
__declspec(dllexport) int32_t hostDllProbe(const char* filterName, const char* fileName, FltFileInfo* info) {
    if (filterModule == nullptr) {
        filterModule = LoadLibraryA(filterName);
    }
    if (filterModule == nullptr) {
        return fltOpenFailed;
    }
    const auto probe =
        reinterpret_cast<InfoEntry>(reinterpret_cast<void (*)()>(GetProcAddress(filterModule, MAKEINTRESOURCEA(100))));
    const int32_t handle = kernelOpenFile(fileName, kernelOpenBinary, kernelPermissionRead);
    if (probe == nullptr || handle < 0) {
        if (handle >= 0) {
            kernelCloseFile(handle);
        }
        return fltOpenFailed;
    }
    FltInfoRequest request{};
    request.fileHandle = handle;
    request.fileInfo = info;
    const int32_t result = probe(&request);
    kernelCloseFile(handle);
    return result;
}

}  // extern "C"
