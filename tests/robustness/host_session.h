// A host's side of loads and saves for the robustness tests, over the fake
// kernel of the calling thread: it runs fltInfo and fltLoad or fltSave,
// records what the module handed it, and notes where in the kernel call log
// each host routine ran, so tests can check the order of everything.
#ifndef IMGFILTER_TESTS_ROBUSTNESS_HOST_SESSION_H
#define IMGFILTER_TESTS_ROBUSTNESS_HOST_SESSION_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filter/records.h"
#include "fuzz/sample_images.h"
#include "reader/load_driver.h"
#include "reader/probe.h"
#include "reader/reading_profile.h"
#include "tests/support/fake_kernel.h"

namespace imgfilter::testing {

// Which reading a session asks for: the module's exported entry points
// (the exact profile), or the complete profile's probe and load, called
// directly.
enum class Profile { exact, complete };

inline int32_t callProbe(Profile profile, FltInfoRequest* request) {
    return profile == Profile::complete ? ::imgfilter::probeFile<completeProfile>(request) : fltInfo(request);
}

inline int32_t callLoad(Profile profile, FltLoadRequest* request) {
    return profile == Profile::complete ? ::imgfilter::loadFile<completeProfile>(request) : fltLoad(request);
}

// The bytes of a record, padding included.
template <typename Record>
Bytes recordBytes(const Record& record) {
    Bytes bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// Offsets of bytes that differ between two images of a record.
inline std::vector<size_t> changedOffsets(const Bytes& before, const Bytes& after) {
    std::vector<size_t> changed;
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i] != after[i]) {
            changed.push_back(i);
        }
    }
    return changed;
}

// The words of the last `count` kernel calls.
inline std::string lastCallWords(const FakeKernel& kernel, size_t count) {
    const std::string all = kernel.callWords();
    size_t at = all.size();
    for (size_t i = 0; i < count && at != std::string::npos; ++i) {
        at = at == 0 ? std::string::npos : all.rfind(' ', at - 1);
    }
    return at == std::string::npos ? all : all.substr(at + 1);
}

// The values a mutation sweep sets a byte to in place of `was` (a value
// equal to `was` is no change and is skipped by the sweeps).
inline std::array<uint8_t, 6> byteReplacements(uint8_t was) {
    return {static_cast<uint8_t>(was ^ 0xFF), static_cast<uint8_t>(was ^ 0x01), static_cast<uint8_t>(was ^ 0x80),
            0x00, 0x80, 0xFF};
}

// fltInfo as a host calls it, on a file the kernel holds.
inline int32_t probeFile(FakeKernel& kernel, const std::string& name, FltFileInfo& info,
                         Profile profile = Profile::exact) {
    const int32_t handle = kernel.openForHost(name);
    FltInfoRequest request{};
    request.fileHandle = handle;
    request.fileInfo = &info;
    const int32_t result = callProbe(profile, &request);
    kernel.closeForHost(handle);
    return result;
}

struct LoadOutcome {
    int32_t result = 0;
    std::vector<Bytes> lines;
    bool indicesInOrder = true;  // every callback got the next index and the right flags
    Bytes bitmapBefore;
    Bytes bitmapAfter;
    Bytes infoBefore;
    Bytes infoAfter;
    Bytes requestBefore;
    Bytes requestAfter;
    HostBitmap bitmap{};
};

// fltLoad of `name` with the host's record `info`.
inline LoadOutcome loadFile(const std::string& name, const FltFileInfo& hostInfo, uint32_t readBufferSize,
                            int32_t modeFlag = 2, Profile profile = Profile::exact) {
    struct Collector {
        LoadOutcome* outcome;
        int32_t height;
        size_t lineBytes;
    };
    LoadOutcome outcome;
    FltFileInfo info = hostInfo;
    HostBitmap& bitmap = outcome.bitmap;
    std::memset(&bitmap, 0x3B, sizeof bitmap);
    bitmap.width = info.width;
    bitmap.bitsPerPixel = 8;
    bitmap.modeFlag = modeFlag;
    Collector collector{&outcome, info.height,
                        static_cast<size_t>(fuzzing::hostLineBytes(info.bitsPerPixel, info.width))};
    FltLoadRequest request;
    std::memset(&request, 0x4D, sizeof request);
    request.fileName = name.c_str();
    request.bitmap = &bitmap;
    request.lineCallback = [](FltFileInfo*, HostBitmap*, uint8_t* line, int32_t flags, int32_t index, int32_t,
                              uintptr_t user) -> int32_t {
        auto* c = reinterpret_cast<Collector*>(user);
        const int32_t want = fltLineFlagsEvery | (index == 0 ? fltLineFlagFirst : 0) |
                             (index == c->height - 1 ? fltLineFlagLast : 0);
        if (index != static_cast<int32_t>(c->outcome->lines.size()) || flags != want) {
            c->outcome->indicesInOrder = false;
        }
        c->outcome->lines.emplace_back(line, line + c->lineBytes);
        return fltOk;
    };
    request.userData = reinterpret_cast<uintptr_t>(&collector);
    request.readBufferSize = readBufferSize;
    request.fileInfo = &info;
    outcome.bitmapBefore = recordBytes(bitmap);
    outcome.infoBefore = recordBytes(info);
    outcome.requestBefore = recordBytes(request);
    outcome.result = callLoad(profile, &request);
    outcome.bitmapAfter = recordBytes(bitmap);
    outcome.infoAfter = recordBytes(info);
    outcome.requestAfter = recordBytes(request);
    return outcome;
}

// The bitmap bytes a load may write once it has described the bitmap.
inline bool isDescribedField(size_t offset) {
    auto within = [offset](size_t start, size_t width) { return offset >= start && offset < start + width; };
    return within(offsetof(HostBitmap, colorCount), 4) || within(offsetof(HostBitmap, palette), sizeof(uintptr_t)) ||
           within(offsetof(HostBitmap, rowOrder), 4) || within(offsetof(HostBitmap, modeFlag), 4);
}

// A host bitmap for fltSave: rows made by a formula, routines that check
// and record their calls.
class SaveSession {
public:
    static constexpr const char* fileName = "saved.img";

    SaveSession(int32_t width, int32_t height, uint32_t seed, int32_t rowOrder = 0, uint8_t polarity = 0)
        : rowLength_((width + 7) / 8), seed_(seed) {
        std::memset(&bitmap_, 0x2E, sizeof bitmap_);
        bitmap_.width = width;
        bitmap_.height = height;
        bitmap_.rowOrder = rowOrder;
        bitmap_.resolution = 300;
        record_[fltRowRecordPolarityOffset] = polarity;
        rowBuffer_.resize(static_cast<size_t>(rowLength_ > 0 ? rowLength_ : 1));
        std::memset(&request_, 0x71, sizeof request_);
        request_.fileName = fileName;
        request_.bitmap = &bitmap_;
        request_.bitsPerPixel = 1;
        request_.hostBlock = 0;
        request_.hostParam1 = reinterpret_cast<uintptr_t>(this);
        request_.hostParam2 = 0x22;
        request_.prepareRows = &SaveSession::prepare;
        request_.releaseRows = &SaveSession::release;
        request_.fetchRow = &SaveSession::fetch;
    }

    // Row `index` as the host delivers it: mostly varied bytes, with runs.
    [[nodiscard]] Bytes row(int32_t index) const {
        Bytes bytes(static_cast<size_t>(rowLength_ > 0 ? rowLength_ : 0));
        uint32_t state = seed_ ^ (static_cast<uint32_t>(index) * 0x9E3779B9u);
        for (size_t i = 0; i < bytes.size(); ++i) {
            state = state * 1103515245u + 12345u;
            const uint32_t pick = (state >> 16) % 16;
            bytes[i] = pick < 2 && i > 0 ? bytes[i - 1] : static_cast<uint8_t>(state >> 24);
        }
        return bytes;
    }

    int32_t save() {
        bitmapBefore_ = recordBytes(bitmap_);
        active() = this;
        const int32_t result = fltSave(&request_);
        active() = nullptr;
        return result;
    }

    // Host routine calls, in order: 'P', 'F' and 'R', each with the number
    // of kernel calls made before it.
    struct HostCall {
        char routine;
        size_t kernelCallsBefore;
    };
    [[nodiscard]] const std::vector<HostCall>& hostCalls() const { return hostCalls_; }
    [[nodiscard]] int fetches() const { return fetches_; }
    [[nodiscard]] bool bitmapUnchanged() const { return recordBytes(bitmap_) == bitmapBefore_; }

    // prepareRows' result, and a fetch (0-based, in fetch order) that fails.
    int32_t prepareResult = 1;
    int failingFetch = -1;
    int32_t fetchFailure = 0;

private:
    void note(char routine) { hostCalls_.push_back({routine, FakeKernel::current().calls().size()}); }

    static int32_t IMGFILTER_CDECL prepare(HostBitmap*, uintptr_t* state, int32_t, uintptr_t*, uint8_t** buffer,
                                           int32_t, uintptr_t self, uintptr_t, uint8_t** record) {
        auto* s = reinterpret_cast<SaveSession*>(self);
        s->note('P');
        *state = 0x5157;
        *buffer = s->rowBuffer_.data();
        *record = s->record_;
        return s->prepareResult;
    }
    static int32_t IMGFILTER_CDECL fetch(HostBitmap*, uintptr_t, uint8_t* buffer, int32_t index, int32_t,
                                         uintptr_t, uintptr_t self, uintptr_t, uint8_t*) {
        auto* s = reinterpret_cast<SaveSession*>(self);
        s->note('F');
        if (s->fetches_++ == s->failingFetch) {
            return s->fetchFailure;
        }
        const Bytes bytes = s->row(index);
        std::copy(bytes.begin(), bytes.end(), buffer);
        return fltOk;
    }
    static int32_t IMGFILTER_CDECL release(HostBitmap*, uintptr_t*, uintptr_t*, uint8_t**, uint8_t**) {
        active()->note('R');
        return 0;
    }
    // releaseRows receives no host parameter: the session that is saving
    // on this thread takes the note.
    static SaveSession*& active() {
        static thread_local SaveSession* session = nullptr;
        return session;
    }

    int32_t rowLength_;
    uint32_t seed_;
    HostBitmap bitmap_{};
    FltSaveRequest request_{};
    Bytes rowBuffer_;
    uint8_t record_[16] = {};
    Bytes bitmapBefore_;
    std::vector<HostCall> hostCalls_;
    int fetches_ = 0;
};

}  // namespace imgfilter::testing

#endif
