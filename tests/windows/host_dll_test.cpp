// Loads the host DLL of host_dll.cpp, which defines its own DllMain and
// includes the public header, and has it probe a small IMG file through
// imgfilter.dll. Prints "check failed" for every failed check; the exit
// status is 0 only when all passed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "filter/records.h"

namespace {

int failures = 0;

void check(bool condition, const char* text) {
    if (!condition) {
        std::printf("check failed: %s\n", text);
        ++failures;
    }
}

template <typename Function>
Function exportOf(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

void putWord(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value & 0xFFu);
}

// One plane, 8-word header, 40 x 3 pixels of 85 x 85 micrometres, and the
// codes of three blank lines (a solid run of 5 zero bytes each).
bool writeSmallFile(const char* name) {
    uint8_t file[16 + 3 * 2] = {};
    const uint16_t words[8] = {1, 8, 1, 1, 85, 85, 40, 3};
    for (int i = 0; i < 8; ++i) {
        putWord(file + 2 * i, words[i]);
    }
    for (int line = 0; line < 3; ++line) {
        file[16 + 2 * line] = 0x05;
    }
    FILE* out = std::fopen(name, "wb");
    if (out == nullptr) {
        return false;
    }
    const bool written = std::fwrite(file, 1, sizeof file, out) == sizeof file;
    return std::fclose(out) == 0 && written;
}

using AttachCount = int32_t (*)();
using Probe = int32_t (*)(const char*, const char*, FltFileInfo*);

}  // namespace

int main() {
    HMODULE host = LoadLibraryA("imgfilter_host_dll.dll");
    check(host != nullptr, "the host DLL loads");
    if (host == nullptr) {
        return 1;
    }
    const auto attachCount = exportOf<AttachCount>(host, "hostDllAttachCount");
    const auto probe = exportOf<Probe>(host, "hostDllProbe");
    check(attachCount != nullptr && probe != nullptr, "the host DLL exports its two calls");
    if (attachCount == nullptr || probe == nullptr) {
        return 1;
    }
    check(attachCount() == 1, "the loader called the host DLL's own DllMain once");

    check(writeSmallFile("host-dll.img"), "the IMG file is written");
    FltFileInfo info;
    std::memset(&info, 0, sizeof info);
    check(probe("imgfilter.dll", "host-dll.img", &info) == fltOk, "fltInfo through the host DLL");
    check(info.format == fltFormatImg && info.width == 40 && info.height == 3 && info.bitsPerPixel == 1 &&
              info.xResolution == 299 && info.yResolution == 299,
          "fltInfo filled the host DLL's record");
    check(probe("imgfilter.dll", "no such file.img", &info) == fltOpenFailed, "a missing file is refused");
    check(DeleteFileA("host-dll.img") != 0, "the IMG file is removed");
    check(FreeLibrary(host) != 0, "the host DLL unloads");

    std::printf("%s\n", failures == 0 ? "host DLL: all checks passed" : "host DLL: checks failed");
    return failures == 0 ? 0 : 1;
}
