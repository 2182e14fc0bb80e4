// The filter module as imgconv uses it: the host library's module loaded
// at run time (or entry points linked in, for the fuzz target), with the
// reading profile imgconv asked for. The kernel services the module calls
// come from libimgkernel, which imgconv is linked with.
#ifndef IMGFILTER_IMGCONV_FILTER_MODULE_H
#define IMGFILTER_IMGCONV_FILTER_MODULE_H

#include <string>

#include "host/module_library.h"
#include "host/session.h"

namespace imgconv {

// How a module reads files. The complete module (libimgfilter-complete.so)
// reads every header variant, plane count and code in its own palettes;
// the exact module (libimgfilter.so) reads as the module's original host
// knows it, and shows 1-plane set bits white.
using ModuleProfile = imgfilter::host::ModuleProfile;

struct FilterModule {
    std::string path;
    ModuleProfile profile = ModuleProfile::complete;
    imgfilter::host::EntryPoints entryPoints;  // save is null when the module cannot write
    imgfilter::host::ModuleLibrary library;    // the loaded library, when it was loaded
};

// Opens the module at `path` and resolves its entry points; an empty path
// opens the profile's module beside the host library (in a build tree,
// imgconv's own folder; installed, the lib folder beside bin), and no
// other: never one of the working folder, where anyone may have put a
// library of that name. On failure returns false and puts the reason in
// `error`. fltInfo and fltLoad must be present; a missing fltSave is only
// reported when a save is asked for.
bool openFilterModule(const std::string& path, ModuleProfile profile, FilterModule& module,
                      std::string& error);

}  // namespace imgconv

#endif
