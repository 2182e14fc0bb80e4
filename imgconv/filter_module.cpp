/*
 * Picks the path of a module, loads it and fills a FilterModule with the result.
 */
#include "imgconv/filter_module.h"

namespace imgconv {

bool openFilterModule(const std::string& path, ModuleProfile profile, FilterModule& module,
                      std::string& error) {
    const std::string opened = path.empty() ? imgfilter::host::installedModulePath(profile) : path;
    if (opened.empty()) {
        // The words the Python package and the desktop loader give too.
        error = imgfilter::host::missingModuleText(profile);
        return false;
    }
    // Loaded into a local first, so a failed open leaves `module` as the caller had it.
    imgfilter::host::ModuleLibrary library;
    if (!library.open(opened, error)) {
        return false;
    }
    module.path = opened;
    module.profile = profile;
    // Read before the next line moves `library` away.
    module.entryPoints = library.entryPoints();
    module.library = std::move(library);
    return true;
}

}  // namespace imgconv
