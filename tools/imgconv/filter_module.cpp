/*
 * Picks the default module file for a reading profile, and opens a module file into a FilterModule
 * with its entry points.
 */
#include "tools/imgconv/filter_module.h"

namespace imgconv {

std::string defaultModulePath(ReadingProfile profile) {
    const std::string installed = imgfilter::host::installedModulePath(profile);
    return installed.empty() ? imgfilter::host::moduleFileName(profile) : installed;
}

bool openFilterModule(const std::string& path, ReadingProfile profile, FilterModule& module,
                      std::string& error) {
    imgfilter::host::ModuleLibrary library;
    // Opened into a local first, so a failure leaves `module` untouched.
    if (!library.open(path, error)) {
        return false;
    }
    module.path = path;
    module.profile = profile;
    module.entryPoints = library.entryPoints();
    module.library = std::move(library);
    return true;
}

}  // namespace imgconv
