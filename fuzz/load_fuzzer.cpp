// Fuzz target for fltInfo and fltLoad.
//
// Input: ten option bytes, then the whole file.
//
//   byte 0     readBufferSize: 0 to 95 as it stands (sizes below 8 and at or
//              below the header length included), then steps up to 32768,
//              and 0xFF for a size no kernel gives
//   byte 1     flags: 0x01 a FltFileInfo other than fltInfo's (bytes 2 to 5),
//              0x02 a HostBitmap width of its own (bytes 8 and 9),
//              0x04 fail one allocation, 0x08 a short or failed read,
//              0x10 the callback stops the load, 0x20 an unknown host depth,
//              0x40 a format code other than 52, 0x80 (with 0x01) a
//              FltFileInfo.width of all 32 bits (bytes 2, 3, 8 and 9)
//   bytes 2-3  FltFileInfo.width, signed 16 bits
//   byte 4     FltFileInfo.height
//   byte 5     FltFileInfo.bitsPerPixel (low 3 bits: 1, 4, 8, 1, 4, 8, 2, 0;
//              the complete profile takes 24 for the second 1) and
//              HostBitmap.bitsPerPixel
//   byte 6     which read fails (high 4 bits), where the callback stops (low 4)
//   byte 7     which allocation fails, the short read's count, the stop value
//   bytes 8-9  HostBitmap.width, signed 16 bits
//
// Every input goes through both reading profiles. The exact profile (the
// module's fltInfo and fltLoad): the file is probed as a host would, then
// loaded, and every outcome is checked against a plain whole-buffer decoder
// written from the format's rules: the result code, each delivered line
// and its flags, the bitmap fields written, and that every block and handle
// was released in the order the way out calls for. The complete profile
// (probeFile and loadFile<completeProfile>) is checked without a decoder of
// its own; see fuzzCompleteProfile.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filter/records.h"
#include "fuzz/strict_kernel.h"
#include "host/session.h"
#include "reader/load_driver.h"
#include "reader/probe.h"
#include "reader/reading_profile.h"
#include "tests/support/references.h"

namespace imgfilter::fuzzing {
namespace {

using testing::ReadAt;
using testing::readsWithOffsets;

constexpr size_t optionBytes = 10;

struct LoadOptions {
    uint32_t readBufferSize = 0;
    bool ownFileInfo = false;
    bool ownBitmapWidth = false;
    bool failAllocation = false;
    bool shortRead = false;
    bool stopLoad = false;
    bool badHostDepth = false;
    bool badFormat = false;
    int32_t infoWidth = 0;
    int32_t infoHeight = 0;
    int32_t infoDepth = 1;
    int32_t hostDepth = 1;
    int failingRead = 0;
    int failingAllocation = 0;
    int32_t shortReadResult = 0;
    int32_t stopLine = 0;
    int32_t stopValue = 0;
    int32_t bitmapWidth = 0;
};

int32_t signed16(uint8_t high, uint8_t low) { return static_cast<int16_t>(static_cast<uint16_t>((high << 8) | low)); }

uint32_t readBufferSizeFrom(uint8_t choice) {
    if (choice < 0x60) {
        return choice;
    }
    if (choice < 0xE0) {
        return 96u + (choice - 0x60u) * 31u;
    }
    if (choice < 0xFF) {
        return 4096u << ((choice - 0xE0u) % 4u);
    }
    return 0xFFFFFFFFu;
}

LoadOptions parseOptions(const uint8_t* o) {
    static constexpr int32_t infoDepths[8] = {1, 4, 8, 1, 4, 8, 2, 0};
    static constexpr int32_t hostDepths[6] = {1, 4, 8, 16, 24, 32};
    static constexpr int32_t badHostDepths[6] = {0, 2, 3, -1, 12, 64};
    static constexpr int32_t stopValues[4] = {0, 2, -3, 7};
    LoadOptions options;
    options.readBufferSize = readBufferSizeFrom(o[0]);
    options.ownFileInfo = (o[1] & 0x01) != 0;
    options.ownBitmapWidth = (o[1] & 0x02) != 0;
    options.failAllocation = (o[1] & 0x04) != 0;
    options.shortRead = (o[1] & 0x08) != 0;
    options.stopLoad = (o[1] & 0x10) != 0;
    options.badHostDepth = (o[1] & 0x20) != 0;
    options.badFormat = (o[1] & 0x40) != 0;
    options.infoWidth = signed16(o[2], o[3]);
    if ((o[1] & 0x80) != 0) {
        // Any 32-bit width, for the size arithmetic.
        options.infoWidth =
            static_cast<int32_t>((uint32_t{o[2]} << 24) | (uint32_t{o[3]} << 16) | (uint32_t{o[8]} << 8) | o[9]);
    }
    options.infoHeight = o[4];
    options.infoDepth = infoDepths[o[5] & 7];
    options.hostDepth = options.badHostDepth ? badHostDepths[(o[5] >> 3) % 6] : hostDepths[(o[5] >> 3) % 6];
    options.failingRead = 1 + (o[6] >> 4);
    options.stopLine = o[6] & 0x0F;
    options.failingAllocation = 1 + o[7] % 3;
    options.shortReadResult = (o[7] & 0x0F) == 0 ? -1 : static_cast<int32_t>(o[7] >> 1);
    options.stopValue = stopValues[(o[7] >> 4) & 3];
    options.bitmapWidth = signed16(o[8], o[9]);
    return options;
}

// What the codes decoded so far hold that the complete profile reads
// otherwise: a vertical-replication record asking for more than one line,
// and a run that crosses from one plane row into the next.
struct CodeTraits {
    int64_t rowLength = 0;
    bool replicates = false;
    bool crossesRow = false;

    void noteRun(int64_t at, int64_t run) {
        if (run > 0 && rowLength > 0 && at / rowLength != (at + run - 1) / rowLength) {
            crossesRow = true;
        }
    }
};

// What a load must give, worked out from the format's rules over the file
// as one buffer.
struct Expected {
    int32_t result = fltOk;
    bool opened = false;
    bool described = false;                   // colorCount, palette, rowOrder and modeFlag written
    std::vector<std::vector<uint8_t>> lines;  // as the host receives them
    CodeTraits traits;                        // of the codes decoded
};

class Stream {
public:
    Stream(const uint8_t* bytes, size_t size, size_t position) : bytes_(bytes), size_(size), at_(position) {}
    bool take(uint8_t& byte) {
        if (at_ >= size_) {
            return false;
        }
        byte = bytes_[at_++];
        return true;
    }

private:
    const uint8_t* bytes_;
    size_t size_;
    size_t at_;
};

enum class Decoded { complete, overrun, endOfInput };

Decoded decodeOne(Stream& in, std::vector<uint8_t>& line, int64_t length, uint32_t patternLength, CodeTraits& traits) {
    line.assign(static_cast<size_t>(length > 0 ? length : 0), 0);
    int64_t n = 0;
    uint8_t code = 0;
    uint8_t count = 0;
    while (n < length) {
        if (!in.take(code)) {
            return Decoded::endOfInput;
        }
        if (code == 0x00) {
            if (!in.take(count)) {
                return Decoded::endOfInput;
            }
            if (count == 0) {
                uint8_t marker;
                uint8_t repeats;
                if (!in.take(marker) || !in.take(repeats)) {
                    return Decoded::endOfInput;
                }
                traits.replicates = traits.replicates || (marker == 0xFF && repeats > 1);
                continue;
            }
            const int64_t run = static_cast<int64_t>(count) * patternLength;
            if (n + run > length) {
                return Decoded::overrun;
            }
            traits.noteRun(n, run);
            for (uint32_t i = 0; i < patternLength; ++i) {
                if (!in.take(line[static_cast<size_t>(n + i)])) {
                    return Decoded::endOfInput;
                }
            }
            for (int64_t i = patternLength; i < run; ++i) {
                line[static_cast<size_t>(n + i)] = line[static_cast<size_t>(n + i - patternLength)];
            }
            n += run;
        } else if (code == 0x80) {
            if (!in.take(count)) {
                return Decoded::endOfInput;
            }
            if (n + count > length) {
                return Decoded::overrun;
            }
            traits.noteRun(n, count);
            for (int i = 0; i < count; ++i) {
                if (!in.take(line[static_cast<size_t>(n + i)])) {
                    return Decoded::endOfInput;
                }
            }
            n += count;
        } else {
            const int run = code & 0x7F;
            if (n + run > length) {
                return Decoded::overrun;
            }
            traits.noteRun(n, run);
            for (int i = 0; i < run; ++i) {
                line[static_cast<size_t>(n + i)] = (code & 0x80) != 0 ? 0xFF : 0x00;
            }
            n += run;
        }
    }
    return Decoded::complete;
}

int64_t lineBytesOf(int32_t depth, int64_t width) { return host::deliveredLineBytes(depth, width); }

// The host's line from the decoded planes, pixel by pixel.
std::vector<uint8_t> hostLine(const std::vector<uint8_t>& decoded, int32_t depth, int32_t width) {
    if (width <= 0) {
        return {};
    }
    if (depth == 4) {
        return references::mergeFourPlanesByPixel(decoded.data(), width);
    }
    if (depth != 1) {
        return references::mergeEightPlanesByPixel(decoded.data(), width);
    }
    const auto lineBytes = static_cast<std::ptrdiff_t>(lineBytesOf(depth, width));
    return std::vector<uint8_t>(decoded.begin(), decoded.begin() + lineBytes);
}

Expected expectedLoad(const uint8_t* file, size_t size, const LoadOptions& o, const FltFileInfo& info,
                      int32_t bitmapWidth) {
    Expected e;
    if (o.badHostDepth) {
        e.result = fltBadDepth;
        return e;
    }
    if (info.format != fltFormatImg || info.width < 0 || info.height < 0) {
        e.result = fltBadFormat;
        return e;
    }
    if (o.readBufferSize < 8) {
        e.result = fltBadFormat;
        return e;
    }
    e.opened = true;
    const int32_t depth = info.bitsPerPixel;
    if (depth != 1 && depth != 4 && depth != 8) {
        e.result = fltBadFormat;
        return e;
    }
    e.described = true;
    const int64_t widest = info.width > bitmapWidth ? info.width : bitmapWidth;
    const int64_t bufferSize = 4 * widest + 16;
    const uint64_t sizes[3] = {o.readBufferSize, static_cast<uint64_t>(bufferSize), static_cast<uint64_t>(bufferSize)};
    for (int i = 0; i < 3; ++i) {
        if ((o.failAllocation && o.failingAllocation == i + 1) || (i > 0 && bufferSize < 0) ||
            sizes[i] > allocationCap) {
            e.result = fltNoMemory;
            return e;
        }
    }
    // A short read ends the input where it stops: the file as the loader
    // sees it is cut there.
    size_t end = size;
    const uint64_t delivers = o.shortReadResult > 0 ? static_cast<uint64_t>(o.shortReadResult) : 0;
    if (o.shortRead && delivers < o.readBufferSize) {
        const uint64_t cut = static_cast<uint64_t>(o.failingRead - 1) * o.readBufferSize + delivers;
        end = cut < end ? static_cast<size_t>(cut) : end;
    }
    const size_t first = end < o.readBufferSize ? end : o.readBufferSize;
    if (first < 8) {
        e.result = fltReadFailed;
        return e;
    }
    const uint32_t headerLength = 2u * file[3];
    const uint32_t patternLength = (uint32_t{file[6]} << 8) | file[7];
    if (o.readBufferSize <= headerLength) {
        e.result = fltBadFormat;
        return e;
    }
    const int64_t w = info.width;
    const int64_t length = depth == 1 ? (w + 7) / 8 : depth == 4 ? (w + 1) / 2 : 8 * ((w + 7) / 8);
    Stream in(file, end, headerLength);
    std::vector<uint8_t> decoded;
    e.traits.rowLength = depth == 8 ? (w + 7) / 8 : length;
    for (int32_t y = 0; y < info.height; ++y) {
        const Decoded outcome = decodeOne(in, decoded, length, patternLength, e.traits);
        if (outcome != Decoded::complete) {
            e.result = outcome == Decoded::overrun ? fltLineOverrun : fltReadFailed;
            return e;
        }
        e.lines.push_back(hostLine(decoded, depth, info.width));
        if (o.stopLoad && y == o.stopLine && o.stopValue != fltOk) {
            e.result = o.stopValue;
            return e;
        }
    }
    return e;
}

// The bytes of a record, padding included, to compare a record after a call
// with what it held before.
class Snapshot {
public:
    template <typename Record>
    explicit Snapshot(const Record& record) : bytes_(sizeof record) {
        std::memcpy(bytes_.data(), &record, sizeof record);
    }
    template <typename Record>
    [[nodiscard]] bool same(const Record& record) const {
        return bytes_.size() == sizeof record && std::memcmp(bytes_.data(), &record, sizeof record) == 0;
    }
    template <typename Record>
    void restore(Record& record) const {
        std::memcpy(&record, bytes_.data(), sizeof record);
    }

private:
    std::vector<uint8_t> bytes_;
};

// fltLoad as the sessions call it, watched from the outside: the request
// and FltFileInfo come back as they went in, and every line comes with the
// request's records and a count of 1 before the session's callback gets it.
struct Watch {
    LineCallback callback = nullptr;
    uintptr_t userData = 0;
    const FltLoadRequest* request = nullptr;
};
thread_local Watch watch;

int32_t IMGFILTER_CDECL watchLine(FltFileInfo* info, HostBitmap* bitmap, uint8_t* line, int32_t flags,
                                  int32_t lineIndex, int32_t lineCount, uintptr_t userData) {
    require(userData == reinterpret_cast<uintptr_t>(&watch), "the callback got another userData");
    require(info == watch.request->fileInfo && bitmap == watch.request->bitmap, "the callback got other records");
    require(lineCount == 1, "a line count other than 1");
    return watch.callback(info, bitmap, line, flags, lineIndex, lineCount, watch.userData);
}

template <auto load>
int32_t IMGFILTER_CDECL watchedLoad(FltLoadRequest* request) {
    watch = {request->lineCallback, request->userData, request};
    request->lineCallback = &watchLine;
    request->userData = reinterpret_cast<uintptr_t>(&watch);
    const Snapshot requestBefore(*request);
    const Snapshot infoBefore(*request->fileInfo);
    const int32_t result = load(request);
    require(requestBefore.same(*request), "fltLoad wrote into its request");
    require(infoBefore.same(*request->fileInfo), "fltLoad wrote into FltFileInfo");
    request->lineCallback = watch.callback;
    request->userData = watch.userData;
    return result;
}

int32_t IMGFILTER_CDECL completeInfo(FltInfoRequest* request) {
    return imgfilter::probeFile<imgfilter::completeProfile>(request);
}
int32_t completeLoad(const FltLoadRequest* request) { return imgfilter::loadFile<imgfilter::completeProfile>(request); }

// The module's two profiles as a host binds them.
const host::EntryPoints exactModule{&fltInfo, &watchedLoad<&fltLoad>, &fltSave};
const host::EntryPoints completeModule{&completeInfo, &watchedLoad<&completeLoad>, nullptr};

// What the callback sees, checked line by line as it arrives.
struct Delivery {
    const Expected* expected = nullptr;
    const LoadOptions* options = nullptr;
    int32_t height = 0;
    int32_t lineBytes = 0;
    int32_t calls = 0;

    int32_t operator()(const host::DeliveredLine& line) {
        const int32_t lineIndex = line.index;
        require(lineIndex == calls, "lines out of order");
        const int32_t wantFlags = fltLineFlagsEvery | (lineIndex == 0 ? fltLineFlagFirst : 0) |
                                  (lineIndex == height - 1 ? fltLineFlagLast : 0);
        require(line.flags == wantFlags, "wrong line flags");
        require(static_cast<size_t>(lineIndex) < expected->lines.size(), "a line delivered that should not be");
        const std::vector<uint8_t>& want = expected->lines[static_cast<size_t>(lineIndex)];
        require(want.size() == static_cast<size_t>(lineBytes) && want.size() == line.size, "line length");
        require(want.empty() || std::memcmp(line.bytes, want.data(), want.size()) == 0,
                "a line differs from its decoding");
        ++calls;
        if (options->stopLoad && lineIndex == options->stopLine) {
            return options->stopValue;
        }
        return fltOk;
    }
};

// The kernel calls of a load, by the way it ended: nothing before the file
// is opened; the file alone when the depth is refused; while buffers are
// being obtained, the file first and then the buffers obtained; once all
// three are held, the three buffers and then the file.
void checkReleaseOrder(const std::string& calls, const Expected& expected) {
    auto count = [&calls](char c) { return static_cast<size_t>(std::count(calls.begin(), calls.end(), c)); };
    if (!expected.opened) {
        require(calls.empty(), "kernel calls before the request was accepted");
        return;
    }
    require(calls.rfind("os", 0) == 0, "the load did not begin by opening and seeking");
    require(count('p') == (expected.described ? 1u : 0u), "the palette made other than once");
    if (!expected.described) {
        require(calls == "osc", "a refused depth");
        return;
    }
    if (expected.result == fltNoMemory) {
        // Every block obtained is freed. The buffer that failed may have
        // been refused without asking the kernel (a size no uint32 holds).
        const size_t frees = count('f');
        const size_t close = calls.size() - frees - 1;
        require(calls[close] == 'c' && close > 0 && calls[close - 1] == 'a' && frees <= count('a') &&
                    frees + 1 >= count('a') && calls.find_first_not_of('f', close + 1) == std::string::npos,
                "released out of order after a failed allocation");
        return;
    }
    require(calls.size() >= 4 && calls.compare(calls.size() - 4, 4, "fffc") == 0,
            "the buffers and the file released out of order");
}

// FltFileInfo's resolution from a header word, as fltInfo gives it.
int32_t dotsPerInch(uint32_t pixelSize) {
    return pixelSize == 0 ? 150 : static_cast<int32_t>((pixelSize / 2 + 25400) / pixelSize);
}

// The fields fltInfo fills for an accepted header, and that it wrote no
// other byte of the record.
void checkFilledInfo(const uint8_t* file, const FltFileInfo& info, const FltFileInfo& before, int32_t depth,
                     uint32_t sizeInBytes) {
    const uint32_t width = (uint32_t{file[12]} << 8) | file[13];
    const uint32_t height = (uint32_t{file[14]} << 8) | file[15];
    require(info.format == fltFormatImg && info.width == static_cast<int32_t>(width) &&
                info.height == static_cast<int32_t>(height) && info.bitsPerPixel == depth,
            "fltInfo's size or depth");
    require(info.sizeInBytes == sizeInBytes, "fltInfo's sizeInBytes");
    require(info.xResolution == dotsPerInch((uint32_t{file[8]} << 8) | file[9]) &&
                info.yResolution == dotsPerInch((uint32_t{file[10]} << 8) | file[11]),
            "fltInfo's resolution");
    require(std::memcmp(info.compression, "Run Length", 11) == 0, "fltInfo's compression text");
    require(std::memcmp(info.reserved4, before.reserved4, sizeof info.reserved4) == 0 &&
                std::memcmp(info.reserved32, before.reserved32, sizeof info.reserved32) == 0 &&
                std::memcmp(info.compression + 11, before.compression + 11, sizeof info.compression - 11) == 0,
            "fltInfo wrote bytes it does not own");
}

// fltInfo on the input as a host calls it, on the memory kernel of the
// thread; the module's calls checked as every load's are.
int32_t probeInput(const host::EntryPoints& module, FltFileInfo& info) {
    const InstrumentedKernel& k = InstrumentedKernel::current();
    const size_t from = k.calls().size();
    const int32_t result = host::probeFile(module, inputName, info);
    checkCalls(k, from, 0, false);
    checkReleased(k);
    return result;
}

// fltInfo as a host calls it; checks that a rejected file leaves the record
// alone and that an accepted one fills it from the header.
bool probe(const uint8_t* file, size_t size, FltFileInfo& info) {
    std::memset(&info, 0xEE, sizeof info);
    FltFileInfo before;
    std::memcpy(&before, &info, sizeof info);
    const int32_t result = probeInput(exactModule, info);
    if (size < 20) {
        require(result == fltReadFailed, "fltInfo on fewer than 20 bytes");
    }
    const bool accepted = size >= 20 && file[0] == 0 && file[1] == 1 && file[2] == 0 && file[4] == 0 &&
                          (file[3] == 8 || file[3] == 9) && (file[5] == 1 || file[5] == 4 || file[5] == 8);
    if (!accepted) {
        require(result != fltOk, "fltInfo accepted a bad header");
        require(std::memcmp(&info, &before, sizeof info) == 0, "a rejected file changed FltFileInfo");
        return false;
    }
    require(result == fltOk, "fltInfo rejected a good header");
    const uint32_t width = (uint32_t{file[12]} << 8) | file[13];
    const uint32_t height = (uint32_t{file[14]} << 8) | file[15];
    const uint32_t depth = file[5];
    checkFilledInfo(file, info, before, static_cast<int32_t>(depth), 4u * ((width * depth + 31u) / 32u) * height);
    return true;
}

// What the exact profile's load of the input gave, for the comparison with
// the complete profile.
struct ExactOutcome {
    bool loaded = false;  // probed and loaded without a record of the fuzzer's own
    FltFileInfo info{};
    Expected expected;
    std::vector<PaletteEntry> palette;
};

// The exact profile: fltInfo and fltLoad, every outcome checked against
// the whole-buffer decoding.
ExactOutcome fuzzExactProfile(const uint8_t* data, const uint8_t* file, size_t fileSize, const LoadOptions& options) {
    ExactOutcome exact;
    InstrumentedKernel k(strictPolicy());
    k.addFile(inputName, host::Bytes(file, file + fileSize));
    FltFileInfo info;
    const bool accepted = probe(file, fileSize, info);
    if (!accepted && !options.ownFileInfo) {
        return exact;
    }
    if (options.ownFileInfo) {
        info.format = fltFormatImg;
        info.width = options.infoWidth;
        info.height = options.infoHeight;
        info.bitsPerPixel = options.infoDepth;
    }
    if (options.badFormat) {
        info.format = 51;
    }

    host::LoadSession session(exactModule, inputName, info, options.hostDepth);
    HostBitmap& bitmap = session.bitmap();
    std::memset(&bitmap, 0xC3, sizeof bitmap);
    bitmap.width = options.ownBitmapWidth ? options.bitmapWidth : info.width;
    bitmap.bitsPerPixel = options.hostDepth;
    const int32_t modeFlag = static_cast<int32_t>(data[9] % 4) - 1;  // -1 to 2
    bitmap.modeFlag = modeFlag;
    const Snapshot bitmapBefore(bitmap);
    std::memset(&session.request(), 0x5C, sizeof(FltLoadRequest));
    session.setReadBufferSize(options.readBufferSize);

    const Expected expected = expectedLoad(file, fileSize, options, info, bitmap.width);

    Delivery delivery;
    delivery.expected = &expected;
    delivery.options = &options;
    delivery.height = info.height;
    delivery.lineBytes = static_cast<int32_t>(lineBytesOf(info.bitsPerPixel, info.width));

    // Faults count the load's own calls only.
    if (options.failAllocation) {
        k.failAllocation(callCount(k, CallKind::alloc) + options.failingAllocation);
    }
    if (options.shortRead) {
        k.readResult(callCount(k, CallKind::read) + options.failingRead, options.shortReadResult);
    }
    const int opensBefore = callCount(k, CallKind::open);
    const size_t callsBefore = k.calls().size();

    const int32_t result = session.run(delivery);
    checkCalls(k, callsBefore);
    checkReleaseOrder(callLetters(k, callsBefore), expected);

    if (result != expected.result) {
        std::fprintf(stderr, "have result %d after %d lines, want %d after %zu lines\n", result, delivery.calls,
                     expected.result, expected.lines.size());
        fail("fltLoad's result differs from the decoding");
    }
    require(static_cast<size_t>(delivery.calls) == expected.lines.size(), "fewer lines delivered than decoded");
    require((callCount(k, CallKind::open) > opensBefore) == expected.opened,
            "the file opened when it should not be, or not opened");
    checkReleased(k);

    HostBitmap want;
    bitmapBefore.restore(want);
    if (expected.described) {
        want.colorCount = info.bitsPerPixel == 1 ? 2 : info.bitsPerPixel == 4 ? 16 : 256;
        // The one palette the load made (checkReleaseOrder counted it).
        want.palette = bitmap.palette;
        want.rowOrder = 0;
        want.modeFlag = modeFlag == 0 || modeFlag == 1 ? modeFlag : 1;
        require(k.palette(bitmap.palette).size() == static_cast<size_t>(want.colorCount), "the palette's size");
        exact.palette = session.palette();
    }
    require(Snapshot(want).same(bitmap), "HostBitmap holds what the load may not write");

    exact.loaded = accepted && !options.ownFileInfo;
    exact.info = info;
    exact.expected = expected;
    return exact;
}

// ---- The complete profile ------------------------------------------------
//
// Without a second decoder, every complete-profile load is checked for what
// must hold of any outcome (result codes, line indices and flags, where the
// line lies, the bitmap fields, the palette, the kernel calls and their
// order), and loads that must agree are compared: the file cut where a read
// fault cuts it, a second read buffer size, a callback that scribbles over
// every line it gets, and the exact profile on files both read alike.

uint32_t wordAt(const uint8_t* file, size_t at) { return (uint32_t{file[at]} << 8) | file[at + 1]; }

// The depth of the lines the complete profile delivers for a header whose
// first `count` bytes are known; 0 when it does not read the header.
int32_t completeDepth(const uint8_t* file, size_t count) {
    if (count < 16) {
        return 0;
    }
    const uint32_t version = wordAt(file, 0);
    const uint32_t words = wordAt(file, 2);
    const uint32_t planes = wordAt(file, 4);
    const bool readable = (planes >= 1 && planes <= 8) || planes == 15 || planes == 16 || planes == 24 || planes == 32;
    if (version < 1 || version > 3 || words < 8 || !readable) {
        return 0;
    }
    if (planes > 8 || (words == 9 && count >= 18 && wordAt(file, 16) == 3)) {
        return 24;
    }
    return planes == 1 ? 1 : planes <= 4 ? 4 : 8;
}

// fltInfo of the complete profile on the input, checked as `probe` checks
// the exact one.
bool probeComplete(const uint8_t* file, size_t size, FltFileInfo& info) {
    std::memset(&info, 0xEE, sizeof info);
    FltFileInfo before;
    std::memcpy(&before, &info, sizeof info);
    const int32_t result = probeInput(completeModule, info);
    const size_t count = size < 20 ? size : 20;
    const int32_t depth = completeDepth(file, count);
    if (count < 16 || depth == 0) {
        require(result == (count < 16 ? fltReadFailed : fltBadFormat), "complete fltInfo's refusal");
        require(std::memcmp(&info, &before, sizeof info) == 0, "complete: a rejected file changed FltFileInfo");
        return false;
    }
    require(result == fltOk, "complete fltInfo rejected a header it reads");
    const uint64_t rowBytes = 4u * ((uint64_t{wordAt(file, 12)} * static_cast<uint32_t>(depth) + 31u) / 32u);
    const uint64_t sizeInBytes = rowBytes * wordAt(file, 14);
    checkFilledInfo(file, info, before, depth,
                    sizeInBytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sizeInBytes));
    return true;
}

// A digest of a delivered line, to compare loads without keeping lines.
uint64_t digest(const uint8_t* bytes, size_t count) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ count;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    for (; i < count; ++i) {
        h = (h ^ bytes[i]) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 29;
    }
    return h;
}

// How one complete-profile load is made.
struct CompleteSetup {
    FltFileInfo info{};
    int32_t bitmapWidth = 0;
    int32_t hostDepth = 1;
    int32_t modeFlag = 0;
    uint32_t readBufferSize = 0;
    int failingAllocation = 0;  // 1-based among the load's calls; 0 for none
    int failingRead = 0;
    int32_t readResult = 0;
    int32_t stopLine = -1;  // the line whose callback returns stopValue
    int32_t stopValue = 0;
    bool scribbles = false;  // the callback overwrites every line it gets
};

// What it gave.
struct CompleteRun {
    int32_t result = 0;
    std::vector<uint64_t> lines;  // digests, in delivery order
    bool described = false;       // colorCount, palette, rowOrder and modeFlag written
    int allocationCalls = 0;
    std::vector<PaletteEntry> palette;
    std::vector<ReadAt> reads;  // with the file offset of each

    [[nodiscard]] bool sameAs(const CompleteRun& other) const {
        return result == other.result && lines == other.lines && described == other.described &&
               palette.size() == other.palette.size() &&
               (palette.empty() ||
                std::memcmp(palette.data(), other.palette.data(), palette.size() * sizeof(PaletteEntry)) == 0);
    }
};

// How far a load gets by its request alone.
enum class Stage { refused, depthRefused, noMemory, opened };

struct Forecast {
    Stage stage = Stage::opened;
    int32_t result = fltOk;  // for every stage but opened
};

Forecast forecastComplete(const CompleteSetup& s) {
    const int32_t host = s.hostDepth;
    if (host != 1 && host != 4 && host != 8 && host != 16 && host != 24 && host != 32) {
        return {Stage::refused, fltBadDepth};
    }
    if (s.info.format != fltFormatImg || s.info.width < 0 || s.info.height < 0 || s.readBufferSize < 8) {
        return {Stage::refused, fltBadFormat};
    }
    const int32_t depth = s.info.bitsPerPixel;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24) {
        return {Stage::depthRefused, fltBadFormat};
    }
    const int64_t widest = s.info.width > s.bitmapWidth ? s.info.width : s.bitmapWidth;
    const int64_t bufferSize = 4 * widest + 64;
    const uint64_t sizes[3] = {s.readBufferSize, static_cast<uint64_t>(bufferSize), static_cast<uint64_t>(bufferSize)};
    for (int i = 0; i < 3; ++i) {
        if (s.failingAllocation == i + 1 || (i > 0 && bufferSize < 0) || sizes[i] > allocationCap) {
            return {Stage::noMemory, fltNoMemory};
        }
    }
    return {};
}

struct CompleteDelivery {
    const CompleteSetup* setup = nullptr;
    size_t lineBytes = 0;
    std::vector<uint64_t>* lines = nullptr;

    int32_t operator()(const host::DeliveredLine& line) {
        const FltFileInfo& fileInfo = setup->info;
        const int32_t lineIndex = line.index;
        require(lineIndex == static_cast<int32_t>(lines->size()), "complete: lines out of order");
        require(lineIndex < fileInfo.height, "complete: more lines than FltFileInfo.height");
        const int32_t wantFlags = fltLineFlagsEvery | (lineIndex == 0 ? fltLineFlagFirst : 0) |
                                  (lineIndex == fileInfo.height - 1 ? fltLineFlagLast : 0);
        require(line.flags == wantFlags, "complete: wrong line flags");
        const size_t bytes = lineBytes;
        require(line.size == bytes, "complete: line length");
        require(bytes == 0 || InstrumentedKernel::current().holdsRange(line.bytes, bytes),
                "complete: the line lies outside the module's blocks");
        if (fileInfo.bitsPerPixel == 4 && fileInfo.width % 2 != 0 && bytes > 0) {
            require((line.bytes[bytes - 1] & 0x0F) == 0, "complete: an odd width's last low nibble is not 0");
        }
        lines->push_back(digest(line.bytes, bytes));
        if (setup->scribbles) {
            // Within the delivered line only, as a host may: the line is
            // the module's buffer, handed over to be used.
            std::memset(const_cast<uint8_t*>(line.bytes), 0xA5 ^ (lineIndex & 0xFF), bytes);
        }
        return lineIndex == setup->stopLine ? setup->stopValue : fltOk;
    }
};

// The kernel calls of a load by how far it got: none before the file is
// opened; open, seek and close for a refused depth; after a failed
// allocation the file closed, then the blocks obtained freed; otherwise the
// three buffers first, then reads and at most one palette, each seek back
// to the start (a true-colour file read again) followed by a read, then
// the three buffers and the file released.
void checkCompleteCalls(const std::string& calls, Stage stage, bool madePalette) {
    auto count = [&calls](char c) { return static_cast<size_t>(std::count(calls.begin(), calls.end(), c)); };
    switch (stage) {
        case Stage::refused: require(calls.empty(), "complete: kernel calls before the request was accepted"); return;
        case Stage::depthRefused: require(calls == "osc", "complete: a refused depth"); return;
        case Stage::noMemory: {
            const size_t frees = count('f');
            const size_t close = calls.size() - frees - 1;
            require(calls.rfind("os", 0) == 0 && close >= 2 && calls[close] == 'c' &&
                        calls.find_first_not_of('a', 2) == close && frees <= count('a') && frees + 1 >= count('a') &&
                        calls.find_first_not_of('f', close + 1) == std::string::npos,
                    "complete: released out of order after a failed allocation");
            return;
        }
        case Stage::opened: break;
    }
    require(calls.size() >= 10 && calls.rfind("osaaar", 0) == 0 && calls.compare(calls.size() - 4, 4, "fffc") == 0 &&
                calls.find_first_not_of("rps", 5) == calls.size() - 4 &&
                calls.find("sf", 5) == std::string::npos && calls.find("sp", 5) == std::string::npos,
            "complete: the buffers, reads and releases out of order");
    require(count('p') == (madePalette ? 1u : 0u), "complete: the palette made other than once");
}

// The grey of value v of `colours` levels: white for 0 to black for the
// last, rounded to the nearest level.
uint8_t rampGrey(uint32_t v, uint32_t colours) {
    return static_cast<uint8_t>(255 - (v * 255 + (colours - 1) / 2) / (colours - 1));
}

// The standard palette of a file without one of its own, where it is one
// of the fixed tables: 1 plane (0 white, 1 black), 2 to 4 planes (the
// first colours of 16), 8 planes (255 minus the value's bits reversed);
// a greyscale 9-word header's greys from white to black at any depth.
void checkStandardPalette(uint32_t planes, bool greyscale, const std::vector<PaletteEntry>& entries) {
    static constexpr uint8_t sixteen[16][3] = {{255, 255, 255},    {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                               {0, 0, 255},        {255, 0, 255},   {0, 255, 255},   {0xAE, 0xAE, 0xAE},
                                               {0x55, 0x55, 0x55}, {0xAE, 0, 0},    {0, 0xAE, 0},    {0xAE, 0xAE, 0},
                                               {0, 0, 0xAE},       {0xAE, 0, 0xAE}, {0, 0xAE, 0xAE}, {0, 0, 0}};
    for (uint32_t v = 0; v < entries.size(); ++v) {
        const PaletteEntry& e = entries[v];
        uint8_t want[3];
        if (greyscale) {
            want[0] = want[1] = want[2] = rampGrey(v, static_cast<uint32_t>(entries.size()));
        } else if (planes == 1 || planes == 8) {
            uint32_t reversed = 0;
            for (uint32_t bit = 0; bit < planes; ++bit) {
                reversed |= ((v >> bit) & 1u) << (planes - 1 - bit);
            }
            const auto grey = static_cast<uint8_t>(planes == 1 ? (v == 0 ? 255 : 0) : 255 - reversed);
            want[0] = want[1] = want[2] = grey;
        } else if (planes <= 4) {
            std::memcpy(want, sixteen[v], 3);
        } else {
            return;  // 5 to 7 planes: greys this check does not tabulate
        }
        require(e.red == want[0] && e.green == want[1] && e.blue == want[2] && e.reserved == 0,
                "complete: a standard palette colour");
    }
}

// The bitmap after a load: untouched, or described for the file's header.
// Gives whether it was described.
bool checkCompleteBitmap(host::LoadSession& session, const Snapshot& before, const uint8_t* file, size_t size,
                         const CompleteSetup& s, std::vector<PaletteEntry>& palette) {
    const HostBitmap& bitmap = session.bitmap();
    HostBitmap want;
    before.restore(want);
    if (bitmap.colorCount == want.colorCount) {
        require(Snapshot(want).same(bitmap), "complete: HostBitmap written before the header was read");
        return false;
    }
    require(size >= 16 && size >= 2 * size_t{wordAt(file, 2)}, "complete: a bitmap described from a cut header");
    const int32_t depth = completeDepth(file, size);
    require(depth == s.info.bitsPerPixel, "complete: a bitmap described for a header of another depth");
    const uint32_t planes = wordAt(file, 4);
    want.colorCount = depth == 24 ? 0 : 1 << planes;
    // The one palette the load made (checkCompleteCalls counts it).
    want.palette = want.colorCount > 0 ? bitmap.palette : 0;
    want.rowOrder = 0;
    want.modeFlag = s.modeFlag == 0 || s.modeFlag == 1 ? s.modeFlag : 1;
    require(Snapshot(want).same(bitmap), "complete: HostBitmap holds what the load may not write");
    if (want.colorCount > 0) {
        palette = session.palette();
        require(palette.size() == static_cast<size_t>(want.colorCount), "complete: the palette's size");
        const uint32_t words = wordAt(file, 2);
        if (words == 8 || words == 9) {
            // The ninth word 1 of a 9-word header makes the values greys.
            const bool greyscale = words == 9 && wordAt(file, 16) == 1;
            checkStandardPalette(planes, greyscale, palette);
        }
    }
    return true;
}

// One load through loadFile<completeProfile> over the first `size` bytes
// of the file, with every check that holds of any outcome.
CompleteRun runComplete(const uint8_t* file, size_t size, const CompleteSetup& s) {
    InstrumentedKernel k(strictPolicy());
    k.addFile(inputName, host::Bytes(file, file + size));
    if (s.failingAllocation > 0) {
        k.failAllocation(s.failingAllocation);
    }
    if (s.failingRead > 0) {
        k.readResult(s.failingRead, s.readResult);
    }

    host::LoadSession session(completeModule, inputName, s.info, s.hostDepth);
    HostBitmap& bitmap = session.bitmap();
    std::memset(&bitmap, 0xC3, sizeof bitmap);
    bitmap.width = s.bitmapWidth;
    bitmap.bitsPerPixel = s.hostDepth;
    bitmap.modeFlag = s.modeFlag;
    const Snapshot bitmapBefore(bitmap);
    std::memset(&session.request(), 0x5C, sizeof(FltLoadRequest));
    session.setReadBufferSize(s.readBufferSize);

    CompleteRun run;
    CompleteDelivery delivery;
    delivery.setup = &s;
    delivery.lineBytes = static_cast<size_t>(lineBytesOf(s.info.bitsPerPixel, s.info.width));
    delivery.lines = &run.lines;

    run.result = session.run(delivery);
    run.allocationCalls = callCount(k, CallKind::alloc);
    run.reads = readsWithOffsets(k.calls());
    checkCalls(k, 0);
    checkReleased(k);
    run.described = checkCompleteBitmap(session, bitmapBefore, file, size, s, run.palette);

    const Forecast forecast = forecastComplete(s);
    checkCompleteCalls(callLetters(k), forecast.stage, run.described && bitmap.colorCount > 0);
    const size_t delivered = run.lines.size();
    if (forecast.stage != Stage::opened) {
        require(run.result == forecast.result && delivered == 0 && !run.described, "complete: a refused load's result");
        return run;
    }
    const bool stopped = s.stopLine >= 0 && delivered == static_cast<size_t>(s.stopLine) + 1;
    if (stopped) {
        require(run.result == s.stopValue, "complete: the callback's result not passed on");
        return run;
    }
    require(run.result == fltOk || run.result == fltReadFailed || run.result == fltBadFormat,
            "complete: a result outside the allowed set");
    if (run.result == fltOk) {
        require(delivered == static_cast<size_t>(std::max(s.info.height, 0)), "complete: success before the last line");
    }
    if (run.result == fltBadFormat) {
        require(delivered == 0 && !run.described, "complete: fltBadFormat after the header was taken");
    }
    require(delivered == 0 || run.described, "complete: lines delivered for an undescribed bitmap");
    return run;
}

// A second read buffer size, other than the first, from the option bytes.
uint32_t secondReadBufferSize(const uint8_t* o, size_t fileSize, uint32_t first) {
    uint32_t size = readBufferSizeFrom(static_cast<uint8_t>(o[0] ^ 0x5A));
    if (size < 8 || size > allocationCap) {
        size = 8 + static_cast<uint32_t>((o[0] + fileSize) % 40);
    }
    if (size == first) {
        size = first == 8 ? 9 : first - 1;
    }
    return size;
}

bool isUsableReadBufferSize(uint32_t size) { return size >= 8 && size <= allocationCap; }

// The lines the exact profile decoded, as digests.
std::vector<uint64_t> digests(const std::vector<std::vector<uint8_t>>& lines) {
    std::vector<uint64_t> all;
    all.reserve(lines.size());
    for (const auto& line : lines) {
        all.push_back(digest(line.data(), line.size()));
    }
    return all;
}

// Files of 1 or 8 planes that both profiles read, with a plain 8- or 9-word
// header, no line standing more than once and no run crossing a plane row
// give the same lines: the same bytes, and for one plane the palette's two
// colours swapped (the exact profile shows a set bit white).
void compareWithExact(const uint8_t* file, size_t fileSize, const LoadOptions& o, const ExactOutcome& exact,
                      const FltFileInfo& info, const CompleteRun& whole) {
    const bool plainRequest = !o.ownFileInfo && !o.ownBitmapWidth && !o.failAllocation && !o.shortRead && !o.stopLoad &&
                              !o.badHostDepth && !o.badFormat;
    if (!exact.loaded || !plainRequest) {
        return;
    }
    const uint32_t headerLength = 2u * file[3];
    const uint32_t planes = file[5];
    const Expected& e = exact.expected;
    if ((planes != 1 && planes != 8) || fileSize < headerLength || o.readBufferSize <= headerLength ||
        o.readBufferSize > allocationCap || info.bitsPerPixel != exact.info.bitsPerPixel ||
        (e.result != fltOk && e.result != fltReadFailed) || e.traits.replicates || e.traits.crossesRow) {
        return;
    }
    require(whole.result == e.result, "complete and exact results differ on a file both read alike");
    require(whole.lines == digests(e.lines), "complete and exact lines differ on a file both read alike");
    require(whole.palette.size() == exact.palette.size(), "complete and exact palette sizes differ");
    // A greyscale 9-word header's 8 planes show the complete profile's grey
    // ramp where the exact profile keeps its own table (1 plane: the same
    // two colours).
    if (planes == 8 && headerLength == 18 && wordAt(file, 16) == 1) {
        return;
    }
    for (size_t v = 0; v < whole.palette.size(); ++v) {
        const PaletteEntry& c = whole.palette[v];
        const PaletteEntry& x = exact.palette[planes == 1 ? 1 - v : v];
        require(c.red == x.red && c.green == x.green && c.blue == x.blue,
                "complete and exact palettes are not the same (8 planes) or swapped (1 plane)");
    }
}

// The complete profile: its fltInfo, then the load with the options'
// faults and stop, compared with the load of the file as the faults leave
// it, with a second read buffer size, and with the exact profile.
void fuzzCompleteProfile(const uint8_t* data, const uint8_t* file, size_t fileSize, const LoadOptions& o,
                         const ExactOutcome& exact) {
    static constexpr int32_t completeInfoDepths[8] = {1, 4, 8, 24, 4, 8, 2, 0};
    FltFileInfo info;
    bool accepted = false;
    {
        InstrumentedKernel k(strictPolicy());
        k.addFile(inputName, host::Bytes(file, file + fileSize));
        accepted = probeComplete(file, fileSize, info);
    }
    if (!accepted && !o.ownFileInfo) {
        return;
    }
    if (o.ownFileInfo) {
        info.format = fltFormatImg;
        info.width = o.infoWidth;
        info.height = o.infoHeight;
        info.bitsPerPixel = completeInfoDepths[data[5] & 7];
    }
    if (o.badFormat) {
        info.format = 51;
    }
    CompleteSetup clean;
    clean.info = info;
    clean.bitmapWidth = o.ownBitmapWidth ? o.bitmapWidth : info.width;
    clean.hostDepth = o.hostDepth;
    clean.modeFlag = static_cast<int32_t>(data[9] % 4) - 1;
    clean.readBufferSize = o.readBufferSize;

    // A short or failed read ends the input there: the file as the loader
    // sees it is cut at that point, the offset of that read in the load of
    // the whole file. Where the load reads the file again from its start
    // (true colour of an open grouping) and a read of bytes it has read
    // before comes short, the file shrank under it: no cut file matches.
    size_t end = fileSize;
    bool shrinks = false;
    std::vector<uint64_t> fullLines;
    const uint64_t delivers = o.shortReadResult > 0 ? static_cast<uint64_t>(o.shortReadResult) : 0;
    if (o.shortRead && delivers < o.readBufferSize) {
        const CompleteRun full = runComplete(file, fileSize, clean);
        fullLines = full.lines;
        const std::vector<ReadAt>& reads = full.reads;
        const auto nth = static_cast<size_t>(o.failingRead);
        if (nth <= reads.size()) {
            const size_t at = reads[nth - 1].offset;
            for (size_t n = 0; n + 1 < nth; ++n) {
                shrinks = shrinks || at < reads[n].offset + static_cast<size_t>(std::max(reads[n].call.result, 0));
            }
            const uint64_t cut = at + delivers;
            end = cut < end ? static_cast<size_t>(cut) : end;
        }
    }
    CompleteSetup scribbling = clean;
    scribbling.scribbles = true;
    const CompleteRun whole = runComplete(file, end, scribbling);
    require(whole.result != fltLineOverrun, "complete: fltLineOverrun");

    if (o.failAllocation || o.shortRead || o.stopLoad) {
        CompleteSetup faulty = clean;
        faulty.failingAllocation = o.failAllocation ? o.failingAllocation : 0;
        faulty.failingRead = o.shortRead ? o.failingRead : 0;
        faulty.readResult = o.shortReadResult;
        faulty.stopLine = o.stopLoad ? o.stopLine : -1;
        faulty.stopValue = o.stopValue;
        const CompleteRun run = runComplete(file, fileSize, faulty);
        if (o.failAllocation && whole.allocationCalls >= o.failingAllocation) {
            require(run.result == fltNoMemory && run.lines.empty() && !run.described,
                    "complete: a failed allocation did not end the load");
        } else if (o.stopLoad && whole.lines.size() > static_cast<size_t>(o.stopLine)) {
            require(run.result == o.stopValue &&
                        std::equal(run.lines.begin(), run.lines.end(), whole.lines.begin(),
                                   whole.lines.begin() + o.stopLine + 1) &&
                        run.lines.size() == static_cast<size_t>(o.stopLine) + 1,
                    "complete: a stopped load differs from the whole one");
        } else if (shrinks) {
            // It fails with the lines it read, or, where it shrank only in
            // bytes the load no longer needed, reads as the whole file.
            const bool leading = run.lines.size() <= fullLines.size() &&
                                 std::equal(run.lines.begin(), run.lines.end(), fullLines.begin());
            require((run.result == fltReadFailed && leading) || (run.result == fltOk && run.lines == fullLines),
                    "complete: a file that shrank under the load neither failed nor read whole");
        } else {
            require(run.sameAs(whole), "complete: a read fault differs from the file cut at that point");
        }
    }

    CompleteSetup other = clean;
    other.readBufferSize = secondReadBufferSize(data, fileSize, clean.readBufferSize);
    if (isUsableReadBufferSize(clean.readBufferSize) && isUsableReadBufferSize(other.readBufferSize)) {
        const CompleteRun again = runComplete(file, end, other);
        require(again.sameAs(whole), "complete: two read buffer sizes give different loads");
    }
    compareWithExact(file, fileSize, o, exact, info, whole);
}

}  // namespace
}  // namespace imgfilter::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace imgfilter::fuzzing;
    if (size < optionBytes) {
        return 0;
    }
    const LoadOptions options = parseOptions(data);
    const uint8_t* file = data + optionBytes;
    const size_t fileSize = size - optionBytes;
    const ExactOutcome exact = fuzzExactProfile(data, file, fileSize, options);
    fuzzCompleteProfile(data, file, fileSize, options, exact);
    return 0;
}
