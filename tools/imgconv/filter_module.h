// The filter module as imgconv loads it: a shared library opened with
// dlopen and its three entry points resolved by name, as an imaging kernel
// binds a filter at run time. The kernel services the module calls come
// from the stand-in kernel that imgconv is linked with.
#ifndef IMGFILTER_TOOLS_IMGCONV_FILTER_MODULE_H
#define IMGFILTER_TOOLS_IMGCONV_FILTER_MODULE_H

#include <string>

#include "filter/records.h"

namespace imgconv {

using InfoEntry = int32_t(IMGFILTER_CDECL*)(FltInfoRequest*);
using LoadEntry = int32_t(IMGFILTER_CDECL*)(FltLoadRequest*);
using SaveEntry = int32_t(IMGFILTER_CDECL*)(FltSaveRequest*);

// How a module reads files. The complete module (libimgfilter-complete.so)
// reads every header variant, plane count and code in its own palettes;
// the exact module (libimgfilter.so) reads as the module's original host
// knows it, and shows 1-plane set bits white.
enum class ReadingProfile { complete, exact };

struct FilterModule {
    std::string path;
    ReadingProfile profile = ReadingProfile::complete;
    void* handle = nullptr;
    InfoEntry info = nullptr;
    LoadEntry load = nullptr;
    SaveEntry save = nullptr;  // null when the module has no fltSave
};

// The module of a profile that imgconv uses when no --module is given:
// libimgfilter-complete.so or libimgfilter.so in the executable's own
// folder (a build tree), else the installed library in the lib folder
// beside the executable's bin folder.
std::string defaultModulePath(ReadingProfile profile);

// Opens the module and resolves its entry points. On failure returns false
// and puts the reason in `error`. fltInfo and fltLoad must be present;
// a missing fltSave is only reported when a save is asked for.
bool openFilterModule(const std::string& path, ReadingProfile profile, FilterModule& module,
                      std::string& error);

}  // namespace imgconv

#endif
