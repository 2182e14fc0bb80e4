// A load as a host makes it, over the instrumented kernel, with the raw records
// in view: the file probed first (a copy padded to 20 bytes, so that files the
// probe would refuse as too short still get a record), then loaded with a
// callback that records every line, its flags, index and count, and where the
// module handed it over. The exact profile goes through the exported entry
// points, the complete one through its probe and load called directly; the
// profile is chosen when the load is made, so that one test can run with
// either.
#ifndef IMGFILTER_TESTS_SUPPORT_RECORDED_LOAD_H
#define IMGFILTER_TESTS_SUPPORT_RECORDED_LOAD_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "filter/records.h"
#include "host/session.h"
#include "reader/load_driver.h"
#include "reader/probe.h"
#include "reader/reading_profile.h"
#include "tests/support/instrumented_kernel.h"

namespace imgfilter::testing {

struct DeliveredLine {
    Bytes bytes;
    int32_t flags;
    int32_t index;
    int32_t count;
};

// The reading profile a recorded load reads with.
enum class LoadProfile { exact, complete };

// The profile's load of `request`: fltLoad for the exact profile, whose
// entry points these are, loadFile for the complete one.
inline int32_t loadThrough(LoadProfile profile, FltLoadRequest* request) {
    return profile == LoadProfile::exact ? fltLoad(request) : loadFile<completeProfile>(request);
}

class RecordedLoad {
public:
    static constexpr const char* fileName = "picture.img";

    RecordedLoad(LoadProfile readingProfile, Bytes file, int32_t bitmapDepth = 8) : profile(readingProfile) {
        kernel.addFile(fileName, std::move(file));
        probe();
        bitmap.width = info.width;
        bitmap.bitsPerPixel = bitmapDepth;
        bitmap.modeFlag = 0;
        request.fileName = fileName;
        request.bitmap = &bitmap;
        request.lineCallback = &RecordedLoad::recordLine;
        request.userData = reinterpret_cast<uintptr_t>(this);
        request.readBufferSize = 4096;
        request.fileInfo = &info;
    }

    int32_t load() {
        kernel.clearCalls();
        lines.clear();
        linePointers.clear();
        return loadThrough(profile, &request);
    }

    void replaceFile(Bytes file) { kernel.addFile(fileName, std::move(file)); }

    [[nodiscard]] std::vector<Bytes> lineContents() const {
        std::vector<Bytes> contents;
        for (const auto& line : lines) {
            contents.push_back(line.bytes);
        }
        return contents;
    }

    [[nodiscard]] std::vector<int32_t> indices() const {
        std::vector<int32_t> all;
        for (const auto& line : lines) {
            all.push_back(line.index);
        }
        return all;
    }

    void expectEverythingReleased() const {
        EXPECT_EQ(kernel.liveBlocks(), 0u) << "every buffer is freed";
        EXPECT_EQ(kernel.openHandles(), 0u) << "the file is closed";
    }

    const LoadProfile profile;
    InstrumentedKernel kernel;
    FltFileInfo info{};
    HostBitmap bitmap{};
    FltLoadRequest request{};
    std::vector<DeliveredLine> lines;
    std::vector<const uint8_t*> linePointers;
    int32_t probeResult = 0;
    // The callback returns stopResult for the line of index stopAtLine.
    int32_t stopAtLine = -1;
    int32_t stopResult = 1;
    // Bytes the callback writes over every line it is handed, as a host
    // that uses the line buffer as scratch space would.
    bool scribble = false;

private:
    void probe() {
        Bytes padded = kernel.file(fileName);
        if (padded.size() < 20) {
            padded.resize(20, 0);
        }
        kernel.addFile("probe-copy.img", padded);
        const int32_t handle = kernel.openForHost("probe-copy.img");
        FltInfoRequest probeRequest{};
        probeRequest.fileHandle = handle;
        probeRequest.fileInfo = &info;
        probeResult = profile == LoadProfile::exact ? fltInfo(&probeRequest) : probeFile<completeProfile>(&probeRequest);
        kernel.closeForHost(handle);
    }

    static int32_t IMGFILTER_CDECL recordLine(FltFileInfo* fileInfo, HostBitmap* host, uint8_t* line, int32_t flags,
                                              int32_t index, int32_t count, uintptr_t userData) {
        auto* self = reinterpret_cast<RecordedLoad*>(userData);
        EXPECT_EQ(fileInfo, &self->info);
        EXPECT_EQ(host, &self->bitmap);
        const auto length = static_cast<size_t>(host::deliveredLineBytes(self->info.bitsPerPixel, self->info.width));
        self->lines.push_back(DeliveredLine{Bytes(line, line + length), flags, index, count});
        self->linePointers.push_back(line);
        if (self->scribble) {
            for (size_t i = 0; i < length; ++i) {
                line[i] = static_cast<uint8_t>(line[i] ^ 0x5A);
            }
        }
        return index == self->stopAtLine ? self->stopResult : 1;
    }
};

}  // namespace imgfilter::testing

#endif
