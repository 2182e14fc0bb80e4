#include "tools/imgconv/filter_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef IMGCONV_LIBDIR_FROM_BINDIR
#define IMGCONV_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace imgconv {

namespace {

std::string executableFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return ".";
    }
    std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

std::string defaultModulePath(ReadingProfile profile) {
    const std::string name =
        profile == ReadingProfile::exact ? "libimgfilter.so" : "libimgfilter-complete.so";
    const std::string folder = executableFolder();
    const std::string beside = folder + "/" + name;
    if (exists(beside)) {
        return beside;
    }
    const std::string installed =
        folder + "/" IMGCONV_LIBDIR_FROM_BINDIR "/" + name + "." IMGCONV_MODULE_SOVERSION;
    return exists(installed) ? installed : beside;
}

bool openFilterModule(const std::string& path, ReadingProfile profile, FilterModule& module,
                      std::string& error) {
    // dlopen searches the library path for a bare name; a name with no
    // slash is meant as a file here, as with every other path argument.
    const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        error = "cannot load the filter module " + path + ": " +
                (reason != nullptr ? reason : "unknown error");
        return false;
    }
    module.path = path;
    module.profile = profile;
    module.handle = handle;
    module.info = reinterpret_cast<InfoEntry>(::dlsym(handle, "fltInfo"));
    module.load = reinterpret_cast<LoadEntry>(::dlsym(handle, "fltLoad"));
    module.save = reinterpret_cast<SaveEntry>(::dlsym(handle, "fltSave"));
    if (module.info == nullptr || module.load == nullptr) {
        error = path + " is not an IMG filter module (fltInfo or fltLoad is missing)";
        ::dlclose(handle);
        module = FilterModule{};
        return false;
    }
    return true;
}

}  // namespace imgconv
