// A host's side of loads and saves for the robustness tests: the host library's
// sessions over the instrumented kernel of the calling thread, with what the
// module handed over recorded (the records' bytes before and after, every line,
// where in the kernel call log each host routine ran), so tests can check the
// order of everything.
#ifndef IMGFILTER_TESTS_ROBUSTNESS_HOST_SESSION_H
#define IMGFILTER_TESTS_ROBUSTNESS_HOST_SESSION_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filter/records.h"
#include "host/session.h"
#include "reader/load_driver.h"
#include "reader/probe.h"
#include "reader/reading_profile.h"
#include "tests/support/instrumented_kernel.h"

namespace imgfilter::testing {

// Which reading a session asks for: the module's exported entry points
// (the exact profile), or the complete profile's probe and load, called
// directly.
enum class Profile { exact, complete };

// The bytes of a record, padding included.
template <typename Record>
Bytes recordBytes(const Record& record) {
    Bytes bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// The load request's bytes as the module got it and as it left it, taken
// by the entry points the sessions call (the session fills the request in
// just before the module runs).
struct RequestImages {
    Bytes before;
    Bytes after;
};
inline thread_local RequestImages* requestImages = nullptr;

template <auto load>
int32_t IMGFILTER_CDECL recordedLoad(FltLoadRequest* request) {
    if (requestImages != nullptr) {
        requestImages->before = recordBytes(*request);
    }
    const int32_t result = load(request);
    if (requestImages != nullptr) {
        requestImages->after = recordBytes(*request);
    }
    return result;
}

inline int32_t IMGFILTER_CDECL completeProbe(FltInfoRequest* request) {
    return ::imgfilter::probeFile<completeProfile>(request);
}
inline int32_t completeLoad(const FltLoadRequest* request) { return ::imgfilter::loadFile<completeProfile>(request); }

inline host::EntryPoints entryPoints(Profile profile) {
    if (profile == Profile::complete) {
        return {&completeProbe, &recordedLoad<&completeLoad>, &fltSave};
    }
    return {&fltInfo, &recordedLoad<&fltLoad>, &fltSave};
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
inline std::string lastCallWords(const InstrumentedKernel& kernel, size_t count) {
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
    return {static_cast<uint8_t>(was ^ 0xFF),
            static_cast<uint8_t>(was ^ 0x01),
            static_cast<uint8_t>(was ^ 0x80),
            0x00,
            0x80,
            0xFF};
}

// fltInfo as a host calls it, on a file the kernel holds.
inline int32_t probeFile(InstrumentedKernel& /*kernel*/, const std::string& name, FltFileInfo& info,
                         Profile profile = Profile::exact) {
    return host::probeFile(entryPoints(profile), name.c_str(), info);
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
    std::vector<PaletteEntry> palette;  // the entries of the palette the bitmap names
};

// fltLoad of `name` with the host's record `info`.
inline LoadOutcome loadFile(const std::string& name, const FltFileInfo& hostInfo, uint32_t readBufferSize,
                            int32_t modeFlag = 2, Profile profile = Profile::exact) {
    LoadOutcome outcome;
    host::LoadSession session(entryPoints(profile), name, hostInfo);
    HostBitmap& bitmap = session.bitmap();
    std::memset(&bitmap, 0x3B, sizeof bitmap);
    bitmap.width = hostInfo.width;
    bitmap.bitsPerPixel = 8;
    bitmap.modeFlag = modeFlag;
    std::memset(&session.request(), 0x4D, sizeof(FltLoadRequest));
    session.setReadBufferSize(readBufferSize);
    outcome.bitmapBefore = recordBytes(bitmap);
    outcome.infoBefore = recordBytes(session.fileInfo());
    RequestImages images;
    requestImages = &images;
    outcome.result = session.run([&outcome](const host::DeliveredLine& line) {
        const int32_t want = fltLineFlagsEvery | (line.index == 0 ? fltLineFlagFirst : 0) |
                             (line.index == line.fileInfo.height - 1 ? fltLineFlagLast : 0);
        if (line.index != static_cast<int32_t>(outcome.lines.size()) || line.flags != want) {
            outcome.indicesInOrder = false;
        }
        outcome.lines.emplace_back(line.bytes, line.bytes + line.size);
        return fltOk;
    });
    requestImages = nullptr;
    outcome.bitmapAfter = recordBytes(bitmap);
    outcome.infoAfter = recordBytes(session.fileInfo());
    outcome.requestBefore = images.before;
    outcome.requestAfter = images.after;
    outcome.bitmap = bitmap;
    outcome.palette = session.palette();
    return outcome;
}

// Whether `part` is the first lines of `whole`.
inline bool isLeadingPart(const std::vector<Bytes>& part, const std::vector<Bytes>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// A file the fault sweeps load: its name in the kernel, its bytes, the
// record its probe gave, the profile that reads it and the size of the
// loads it is read in.
struct SweptLoad {
    const char* name;
    const Bytes& file;
    const FltFileInfo& info;
    Profile profile;
    uint32_t readBufferSize;
};

// Loads the file with each of its three allocations failing in turn (the
// three buffers come before any read). Checked for every profile:
// fltNoMemory, no line, nothing read, the file closed first and then the
// buffers already obtained freed in the order obtained, nothing left
// open. `alsoCheck(kernel, outcome)` adds what the profile's load may have
// written by then.
template <typename Check>
void sweepAllocationFailures(const SweptLoad& load, Check alsoCheck) {
    const char* tails[3] = {"alloc close", "alloc alloc close free", "alloc alloc alloc close free free"};
    for (int nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        InstrumentedKernel kernel;
        kernel.addFile(load.name, load.file);
        kernel.failAllocation(nth);
        const LoadOutcome outcome = loadFile(load.name, load.info, load.readBufferSize, 2, load.profile);
        EXPECT_EQ(outcome.result, fltNoMemory);
        EXPECT_TRUE(outcome.lines.empty());
        EXPECT_TRUE(kernel.callsOf(CallKind::read).empty());
        const std::string tail = tails[nth - 1];
        EXPECT_EQ(lastCallWords(kernel, static_cast<size_t>(std::count(tail.begin(), tail.end(), ' ') + 1)), tail);
        const auto allocs = kernel.callsOf(CallKind::alloc);
        const auto frees = kernel.callsOf(CallKind::free);
        EXPECT_EQ(frees.size(), static_cast<size_t>(nth - 1));
        for (size_t i = 0; i < frees.size() && i < allocs.size(); ++i) {
            EXPECT_EQ(frees[i].block, allocs[i].block) << "free " << i << " out of order";
        }
        EXPECT_EQ(kernel.liveBlocks(), 0u);
        EXPECT_EQ(kernel.openHandles(), 0u);
        alsoCheck(kernel, outcome);
    }
}

// The reads made after the nth read before the load next seeks: a load
// reads nothing more once the input has ended, unless it goes back to the
// file's start to read it again.
inline size_t readsPastTheEnd(const InstrumentedKernel& kernel, size_t nth) {
    size_t reads = 0;
    size_t past = 0;
    for (const KernelCall& call : kernel.calls()) {
        if (call.kind == CallKind::read && ++reads > nth) {
            ++past;
        } else if (call.kind == CallKind::seek && reads >= nth) {
            break;
        }
    }
    return past;
}

// Loads the file with each read of its clean load (whose calls were
// `cleanCalls`, and which delivered `cleanLines`) short by several counts
// or failing. A short read ends the input: the load must go exactly as
// the load of the file cut at that point, deliver only lines the file
// begins with, read nothing more until it goes back to the start, and
// release everything. `alsoCheck(kernel, outcome, cutOutcome, cut)` adds
// the profile's result and what its load may have written. A read that
// reads bytes again (after the load went back to the start) and comes
// short is a file that shrank under the load, which no cut file matches:
// that load must fail (or, where only bytes it no longer needed went, read
// the whole file), deliver leading lines only and release everything.
// Returns the number of faults made.
template <typename Check>
int sweepShortReads(const SweptLoad& load, const std::vector<KernelCall>& cleanCalls,
                    const std::vector<Bytes>& cleanLines, Check alsoCheck) {
    int faults = 0;
    const std::vector<ReadAt> cleanReads = readsWithOffsets(cleanCalls);
    size_t seenBefore = 0;  // bytes the reads before the nth one reached
    for (size_t nth = 1; nth <= cleanReads.size(); ++nth) {
        const int32_t delivered = cleanReads[nth - 1].call.result;
        if (nth > 1) {
            const ReadAt& previous = cleanReads[nth - 2];
            seenBefore = std::max(seenBefore, previous.offset + static_cast<size_t>(std::max(previous.call.result, 0)));
        }
        const bool readsAgain = cleanReads[nth - 1].offset < seenBefore;
        for (int32_t count : {-1, 0, 1, 7, 8, 17, delivered / 2, delivered - 1}) {
            if (count >= delivered && count >= 0) {
                continue;  // not short
            }
            SCOPED_TRACE("read " + std::to_string(nth) + " gives " + std::to_string(count) + " of " +
                         std::to_string(delivered));
            ++faults;
            InstrumentedKernel kernel;
            kernel.addFile(load.name, load.file);
            kernel.readResult(static_cast<int>(nth), count);
            const LoadOutcome outcome = loadFile(load.name, load.info, load.readBufferSize, 2, load.profile);

            EXPECT_TRUE(isLeadingPart(outcome.lines, cleanLines)) << "delivered lines are not the file's leading lines";
            EXPECT_EQ(readsPastTheEnd(kernel, nth), 0u) << "read on after the input ended";
            EXPECT_EQ(lastCallWords(kernel, 4), "free free free close");
            EXPECT_EQ(kernel.liveBlocks(), 0u);
            EXPECT_EQ(kernel.openHandles(), 0u);
            if (readsAgain) {
                // It fails, or, where it shrank only in bytes the load no
                // longer needed, reads as the whole file.
                EXPECT_TRUE(outcome.result != fltOk || outcome.lines == cleanLines) << "a file that shrank under the load";
                continue;
            }
            const size_t cut = cleanReads[nth - 1].offset + static_cast<size_t>(count > 0 ? count : 0);
            InstrumentedKernel cutKernel;
            cutKernel.addFile(load.name, Bytes(load.file.begin(), load.file.begin() + static_cast<long>(cut)));
            const LoadOutcome cutOutcome = loadFile(load.name, load.info, load.readBufferSize, 2, load.profile);

            EXPECT_EQ(outcome.result, cutOutcome.result);
            EXPECT_EQ(outcome.lines, cutOutcome.lines);
            alsoCheck(kernel, outcome, cutOutcome, cut);
        }
    }
    return faults;
}

// The bitmap bytes a load may write once it has described the bitmap.
inline bool isDescribedField(size_t offset) {
    auto within = [offset](size_t start, size_t width) { return offset >= start && offset < start + width; };
    return within(offsetof(HostBitmap, colorCount), 4) || within(offsetof(HostBitmap, palette), sizeof(uintptr_t)) ||
           within(offsetof(HostBitmap, rowOrder), 4) || within(offsetof(HostBitmap, modeFlag), 4);
}

// A host bitmap for fltSave: rows made by a formula, the host routines'
// calls recorded.
class SaveSession {
public:
    static constexpr const char* fileName = "saved.img";

    SaveSession(int32_t width, int32_t height, uint32_t seed, int32_t rowOrder = 0, uint8_t polarity = 0)
            : session_(entryPoints(Profile::exact), fileName, width, height), rowLength_((width + 7) / 8), seed_(seed) {
        HostBitmap& bitmap = session_.bitmap();
        std::memset(&bitmap, 0x2E, sizeof bitmap);
        bitmap.width = width;
        bitmap.height = height;
        bitmap.rowOrder = rowOrder;
        bitmap.resolution = 300;
        session_.setPolarity(polarity);
        std::memset(&session_.request(), 0x71, sizeof(FltSaveRequest));
        session_.request().hostBlock = 0;
        session_.request().hostParam2 = 0x22;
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
        bitmapBefore_ = recordBytes(session_.bitmap());
        session_.setPrepareResult(prepareResult);
        auto note = [this](char routine) { hostCalls_.push_back({routine, InstrumentedKernel::current().calls().size()}); };
        session_.watchRoutines(note);
        return session_.run([this](uint8_t* buffer, int32_t index) -> int32_t {
            if (fetches_++ == failingFetch) {
                return fetchFailure;
            }
            const Bytes bytes = row(index);
            std::copy(bytes.begin(), bytes.end(), buffer);
            return fltOk;
        });
    }

    // Host routine calls, in order: 'P', 'F' and 'R', each with the number
    // of kernel calls made before it.
    struct HostCall {
        char routine;
        size_t kernelCallsBefore;
    };
    [[nodiscard]] const std::vector<HostCall>& hostCalls() const { return hostCalls_; }
    [[nodiscard]] int fetches() const { return fetches_; }
    [[nodiscard]] bool bitmapUnchanged() const { return recordBytes(*bitmap_) == bitmapBefore_; }

    // prepareRows' result, and a fetch (0-based, in fetch order) that fails.
    int32_t prepareResult = 1;
    int failingFetch = -1;
    int32_t fetchFailure = 0;

private:
    host::SaveSession session_;
    const HostBitmap* bitmap_ = &session_.bitmap();
    int32_t rowLength_;
    uint32_t seed_;
    Bytes bitmapBefore_;
    std::vector<HostCall> hostCalls_;
    int fetches_ = 0;
};

}  // namespace imgfilter::testing

#endif
