#include "host/module_library.h"

#include <utility>
#include <vector>

#include <climits>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef IMGFILTER_MODULE_SOVERSION
#define IMGFILTER_MODULE_SOVERSION "0"
#endif

namespace imgfilter::host {

const char* moduleFileName(ModuleProfile profile) {
    return profile == ModuleProfile::exact ? "libimgfilter.so" : "libimgfilter-complete.so";
}

namespace {

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// The folder part of `path`, "." when it has none.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

#ifdef IMGFILTER_INSTALLED_MODULE_FOLDER
// Compiled into a program: the folder of the program's file, "" when it
// cannot be read. The dynamic linker names the program as it was started,
// a bare name when found on PATH, which would be the working folder.
std::string hostLibraryFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path) {
        return "";
    }
    return folderOf(std::string(path, static_cast<size_t>(length)));
}
#else
// The folder of the library this code is in.
std::string hostLibraryFolder() {
    Dl_info where{};
    if (::dladdr(reinterpret_cast<void*>(&installedModulePath), &where) == 0 ||
        where.dli_fname == nullptr) {
        return ".";
    }
    return folderOf(where.dli_fname);
}
#endif

// The path of a profile's module in `folder`, or "" when none is there. A
// build tree holds the development name, an installation may hold only the
// versioned one.
std::string moduleIn(const std::string& folder, ModuleProfile profile) {
    const std::string base = folder + "/" + moduleFileName(profile);
    for (const std::string& candidate : {base, base + "." IMGFILTER_MODULE_SOVERSION}) {
        if (exists(candidate)) {
            return candidate;
        }
    }
    return "";
}

// The folders a profile's module is looked for in, in order: the host
// library's (or, compiled into a program, the program's) and, where the
// host is built to be installed, the library folder beside a bin folder.
std::vector<std::string> moduleFolders() {
    const std::string folder = hostLibraryFolder();
    if (folder.empty()) {
        return {};
    }
#ifdef IMGFILTER_INSTALLED_MODULE_FOLDER
    return {folder, folder + "/" IMGFILTER_INSTALLED_MODULE_FOLDER};
#else
    return {folder};
#endif
}

}  // namespace

std::string installedModulePath(ModuleProfile profile) {
    for (const std::string& folder : moduleFolders()) {
        std::string path = moduleIn(folder, profile);
        if (!path.empty()) {
            return path;
        }
    }
    return "";
}

std::string missingModuleText(ModuleProfile profile) {
    std::string text = std::string("cannot find the filter module ") + moduleFileName(profile);
    const std::vector<std::string> folders = moduleFolders();
    for (size_t i = 0; i < folders.size(); ++i) {
        text += (i == 0 ? " in " : " or ") + folders[i];
    }
    return text;
}

ModuleLibrary::~ModuleLibrary() { close(); }

ModuleLibrary::ModuleLibrary(ModuleLibrary&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)),
          entryPoints_(std::exchange(other.entryPoints_, {})),
          path_(std::move(other.path_)) {}

ModuleLibrary& ModuleLibrary::operator=(ModuleLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        entryPoints_ = std::exchange(other.entryPoints_, {});
        path_ = std::move(other.path_);
    }
    return *this;
}

void ModuleLibrary::close() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
    entryPoints_ = {};
}

bool ModuleLibrary::open(const std::string& path, std::string& error) {
    close();
    const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        error = "cannot load the filter module " + path + ": " +
                (reason != nullptr ? reason : "unknown error");
        return false;
    }
    EntryPoints entryPoints;
    entryPoints.info = reinterpret_cast<InfoEntry>(::dlsym(handle, "fltInfo"));
    entryPoints.load = reinterpret_cast<LoadEntry>(::dlsym(handle, "fltLoad"));
    entryPoints.save = reinterpret_cast<SaveEntry>(::dlsym(handle, "fltSave"));
    if (entryPoints.info == nullptr || entryPoints.load == nullptr) {
        error = path + " is not an IMG filter module (fltInfo or fltLoad is missing)";
        ::dlclose(handle);
        return false;
    }
    handle_ = handle;
    entryPoints_ = entryPoints;
    path_ = path;
    return true;
}

}  // namespace imgfilter::host
