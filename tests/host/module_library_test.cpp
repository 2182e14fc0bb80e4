// The module opened at run time from the build tree or an installation,
// and the reasons given when a library cannot serve as one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <dlfcn.h>
#include <link.h>

#include "filter/records.h"
#include "host/kernel/imgkernel.h"
#include "host/module_library.h"
#include "host/session.h"
#include "tests/support/img_files.h"
#include "tests/support/instrumented_kernel.h"

namespace imgfilter::testing {
namespace {

using host::ModuleLibrary;
using host::ModuleProfile;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// A header and three bytes: the complete module probes 16 to 20 bytes,
// the exact one needs 20.
Bytes nineteenByteFile() { return concat({imgHeader(1, 8, 1), Bytes{0x80, 0x01, 0xFF}}); }

// The kernel library this program runs with, found among the loaded ones.
std::string kernelLibraryPath() {
    // Given a null name, dlopen returns a handle for the main program, whose link_map stands at
    // the head of the list of loaded objects. Following l_next from there reaches every shared
    // library loaded with it.
    void* program = ::dlopen(nullptr, RTLD_NOW);
    link_map* loaded = nullptr;
    std::string path;
    if (program != nullptr && ::dlinfo(program, RTLD_DI_LINKMAP, &loaded) == 0) {
        for (; loaded != nullptr && path.empty(); loaded = loaded->l_next) {
            // The slash in front makes sure that a whole file name starts here, and a versioned
            // name such as libimgkernel.so.1 matches too. The first hit ends the loop, because
            // path is then no longer empty.
            if (std::string(loaded->l_name).find("/libimgkernel.so") != std::string::npos) {
                // Copied into a string, so the result does not hang on the loader's list once the
                // handle is closed.
                path = loaded->l_name;
            }
        }
    }
    if (program != nullptr) {
        ::dlclose(program);
    }
    // Empty when the list holds no such library.
    return path;
}

TEST(ModuleLibrary, OpensEachProfilesModuleBesideTheHostLibrary) {
    struct Expected {
        ModuleProfile profile;
        const char* fileName;
        int32_t probeOfNineteenBytes;
    };
    // The last column shows which module was really opened: the same 19 bytes probe as fltOk
    // through one and as fltReadFailed through the other. Two modules installed under each other's
    // names would pass the name checks but fail here.
    const Expected profiles[] = {{ModuleProfile::complete, "libimgfilter-complete.so", fltOk},
                                 {ModuleProfile::exact, "libimgfilter.so", fltReadFailed}};
    InstrumentedKernel kernel;
    kernel.addFile("short.img", nineteenByteFile());
    for (const Expected& expected : profiles) {
        EXPECT_STREQ(host::moduleFileName(expected.profile), expected.fileName);
        const std::string path = host::installedModulePath(expected.profile);
        // Fatal, because the path is opened just below.
        ASSERT_THAT(path, EndsWith(std::string("/") + expected.fileName));
        ModuleLibrary module;
        std::string error;
        ASSERT_TRUE(module.open(path, error)) << error;
        EXPECT_TRUE(module.isOpen());
        EXPECT_EQ(module.path(), path);
        EXPECT_EQ(error, "");
        const host::EntryPoints& entry = module.entryPoints();
        ASSERT_NE(entry.info, nullptr);
        EXPECT_NE(entry.load, nullptr);
        EXPECT_NE(entry.save, nullptr);
        // The module's kernel calls reach this thread's memory kernel.
        FltFileInfo info{};
        EXPECT_EQ(host::probeFile(entry, "short.img", info), expected.probeOfNineteenBytes) << path;
    }
}

TEST(ModuleLibrary, AMovedLibraryKeepsItsModule) {
    ModuleLibrary first;
    std::string error;
    ASSERT_TRUE(first.open(host::installedModulePath(ModuleProfile::complete), error)) << error;
    // Copied before the move, since the entry points of first are expected to be null afterwards
    // and could no longer serve for the comparison.
    const host::EntryPoints entry = first.entryPoints();
    ModuleLibrary second = std::move(first);
    // The moved-from library is read on purpose: it has to report itself closed and give out null
    // entry points, so that only second answers for the module.
    EXPECT_FALSE(first.isOpen());
    EXPECT_EQ(first.entryPoints().info, nullptr);
    ASSERT_TRUE(second.isOpen());
    EXPECT_EQ(second.entryPoints().info, entry.info);
    InstrumentedKernel kernel;
    kernel.addFile("short.img", nineteenByteFile());
    FltFileInfo info{};
    // Equal pointers alone would not show that the library is still loaded; a call through them
    // does, with the width 8 read from the header.
    EXPECT_EQ(host::probeFile(second.entryPoints(), "short.img", info), fltOk);
    EXPECT_EQ(info.width, 8);
}

TEST(ModuleLibrary, AMissingFileIsNamedWithTheLoadersReason) {
    const std::string installed = host::installedModulePath(ModuleProfile::complete);
    // Keeps the folder and swaps the file name, so /a/b.so becomes /a/no-such-module.so. The
    // folder exists, and only the file is missing.
    const std::string missing = installed.substr(0, installed.rfind('/')) + "/no-such-module.so";
    ModuleLibrary module;
    std::string error;
    EXPECT_FALSE(module.open(missing, error));
    EXPECT_FALSE(module.isOpen());
    EXPECT_THAT(error, HasSubstr("cannot load the filter module " + missing + ": "));
    EXPECT_THAT(error, HasSubstr("No such file"));
}

TEST(ModuleLibrary, ANameWithoutAFolderIsNotSearchedForOnTheLibraryPath) {
    // The C library is loaded and on the search path, but not in the
    // working folder.
    ModuleLibrary module;
    std::string error;
    // dlopen searches the library path for a name without a slash, so this name handed on
    // unchanged would open successfully.
    EXPECT_FALSE(module.open("libc.so.6", error));
    EXPECT_THAT(error, HasSubstr("cannot load the filter module libc.so.6"));
}

TEST(ModuleLibrary, ALibraryWithoutFltInfoIsNoModule) {
    const std::string kernelLibrary = kernelLibraryPath();
    ASSERT_THAT(kernelLibrary, HasSubstr("libimgkernel.so"));
    ModuleLibrary module;
    std::string error;
    // The loader can open this library, so the refusal has to come from the check for the module's
    // functions and not from a failed load.
    EXPECT_FALSE(module.open(kernelLibrary, error));
    EXPECT_FALSE(module.isOpen());
    EXPECT_EQ(module.entryPoints().info, nullptr);
    EXPECT_EQ(error, kernelLibrary + " is not an IMG filter module (fltInfo or fltLoad is missing)");
}

TEST(ModuleLibrary, AFailedOpenClosesTheModuleOpenedBefore) {
    ModuleLibrary module;
    std::string error;
    ASSERT_TRUE(module.open(host::installedModulePath(ModuleProfile::exact), error)) << error;
    EXPECT_FALSE(module.open(kernelLibraryPath(), error));
    EXPECT_FALSE(module.isOpen());
    EXPECT_EQ(module.entryPoints().load, nullptr);
}

}  // namespace
}  // namespace imgfilter::testing
