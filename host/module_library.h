// The filter module as a host loads it at run time: a shared library
// opened by path and its entry points resolved by name, as an imaging
// kernel binds a filter. The kernel services the module calls come from
// libimgkernel, which the module names as its dependency.
#ifndef IMGFILTER_HOST_MODULE_LIBRARY_H
#define IMGFILTER_HOST_MODULE_LIBRARY_H

#include <string>

#include "host/session.h"

namespace imgfilter::host {

// Which of the two modules a host loads, named by how it reads files (the
// C API's ImghostProfile; the reading rules themselves are the module's,
// reader/reading_profile.h). The complete module (libimgfilter-complete.so)
// reads every header variant, plane count and code in its own palettes;
// the exact module (libimgfilter.so) reads as the module's original host
// knows it.
enum class ModuleProfile { complete, exact };

// The file name of a profile's module.
[[nodiscard]] const char* moduleFileName(ModuleProfile profile);

// The module of a profile beside the host library itself, or beside the
// program the host code is compiled into (a build tree, or the lib folder
// of an installation); "" when none is there.
[[nodiscard]] std::string installedModulePath(ModuleProfile profile);

// The words for a profile's module that is not installed, naming the
// folders looked in, the same in every host.
[[nodiscard]] std::string missingModuleText(ModuleProfile profile);

class ModuleLibrary {
public:
    ModuleLibrary() = default;
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;
    ModuleLibrary(ModuleLibrary&& other) noexcept;
    ModuleLibrary& operator=(ModuleLibrary&& other) noexcept;

    // Opens the module at `path` (a name without a folder is a file in the
    // working folder, not a search of the library path) and resolves its
    // entry points. fltInfo and fltLoad must be present; a missing fltSave
    // shows as a null entryPoints().save. On failure returns false with
    // the reason in `error`.
    bool open(const std::string& path, std::string& error);

    [[nodiscard]] bool isOpen() const { return handle_ != nullptr; }
    [[nodiscard]] const EntryPoints& entryPoints() const { return entryPoints_; }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    void close();

    void* handle_ = nullptr;
    EntryPoints entryPoints_;
    std::string path_;
};

}  // namespace imgfilter::host

#endif
