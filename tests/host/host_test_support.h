// What the host library's tests share: the module's entry points as the
// test links them, the sample files, and a load and a save run through the
// sessions on the calling thread's kernel.
#ifndef IMGFILTER_TESTS_HOST_HOST_TEST_SUPPORT_H
#define IMGFILTER_TESTS_HOST_HOST_TEST_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/records.h"
#include "fuzz/sample_images.h"
#include "host/session.h"
#include "reader/load_driver.h"
#include "reader/probe.h"
#include "reader/reading_profile.h"
#include "tests/support/instrumented_kernel.h"

namespace imgfilter::testing {

// The exact profile's exported entry points, linked into the test.
inline host::EntryPoints exactModule() { return {&fltInfo, &fltLoad, &fltSave}; }

// The complete profile's probe and load, called directly.
inline int32_t IMGFILTER_CDECL completeInfo(FltInfoRequest* request) {
    return ::imgfilter::probeFile<completeProfile>(request);
}
inline int32_t IMGFILTER_CDECL completeLoad(FltLoadRequest* request) {
    return ::imgfilter::loadFile<completeProfile>(request);
}
inline host::EntryPoints completeModule() { return {&completeInfo, &completeLoad, &fltSave}; }

// One of the sample files by name ("plane1", "plane4", "plane8").
inline fuzzing::SampleImage sample(const std::string& name) {
    for (auto& image : fuzzing::sampleImages()) {
        if (image.name == name) {
            return image;
        }
    }
    return {};
}

// Row `index` of a picture `width` pixels wide: varied bytes with runs,
// the bits past the width clear.
inline Bytes pictureRow(int32_t width, int32_t index) {
    Bytes row(static_cast<size_t>(host::savedRowBytes(width)));
    for (size_t x = 0; x < row.size(); ++x) {
        const auto i = static_cast<uint32_t>(index);
        row[x] = x % 5 == 4 ? row[x - 1] : static_cast<uint8_t>(i * 37u + x * 11u + (i ^ x) * 3u);
    }
    if (width % 8 != 0 && !row.empty()) {
        row.back() = static_cast<uint8_t>(row.back() & (0xFF << (8 - width % 8)));
    }
    return row;
}

struct LoadedPicture {
    int32_t result = 0;
    int32_t probeResult = 0;
    FltFileInfo info{};
    std::vector<Bytes> lines;
    std::vector<PaletteEntry> palette;
    HostBitmap bitmap{};
};

// Probes and loads `name` through the sessions.
inline LoadedPicture loadThroughSession(const host::EntryPoints& module, const std::string& name,
                                        uint32_t readBufferSize = 64 * 1024) {
    LoadedPicture loaded;
    loaded.probeResult = host::probeFile(module, name.c_str(), loaded.info);
    if (loaded.probeResult != fltOk) {
        return loaded;
    }
    host::LoadSession session(module, name, loaded.info);
    session.setReadBufferSize(readBufferSize);
    loaded.result = session.run([&loaded](const host::DeliveredLine& line) {
        loaded.lines.emplace_back(line.bytes, line.bytes + line.size);
        return fltOk;
    });
    loaded.palette = session.palette();
    loaded.bitmap = session.bitmap();
    return loaded;
}

// Saves a picture of pictureRow rows through a session.
inline int32_t savePicture(const std::string& name, int32_t width, int32_t height) {
    host::SaveSession session(exactModule(), name, width, height);
    return session.run([width](uint8_t* row, int32_t index) {
        const Bytes bytes = pictureRow(width, index);
        std::copy(bytes.begin(), bytes.end(), row);
        return fltOk;
    });
}

}  // namespace imgfilter::testing

#endif
