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
//   byte 5     FltFileInfo.bitsPerPixel (low 3 bits) and HostBitmap.bitsPerPixel
//   byte 6     which read fails (high 4 bits), where the callback stops (low 4)
//   byte 7     which allocation fails, the short read's count, the stop value
//   bytes 8-9  HostBitmap.width, signed 16 bits
//
// The file is probed with fltInfo as a host would, then loaded. Every
// outcome is checked against a plain whole-buffer decoder written from the
// format's rules: the result code, each delivered line and its flags, the
// bitmap fields written, and that every block and handle was released in
// the order the way out calls for.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filter/records.h"
#include "fuzz/fuzz_kernel.h"
#include "fuzz/sample_images.h"

namespace imgfilter::fuzzing {
namespace {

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

int32_t signed16(uint8_t high, uint8_t low) {
    return static_cast<int16_t>(static_cast<uint16_t>((high << 8) | low));
}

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
        options.infoWidth = static_cast<int32_t>((uint32_t{o[2]} << 24) | (uint32_t{o[3]} << 16) |
                                                 (uint32_t{o[8]} << 8) | o[9]);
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

// What a load must give, worked out from the format's rules over the file
// as one buffer.
struct Expected {
    int32_t result = fltOk;
    bool opened = false;
    bool described = false;  // colorCount, palette, rowOrder and modeFlag written
    std::vector<std::vector<uint8_t>> lines;  // as the host receives them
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

Decoded decodeOne(Stream& in, std::vector<uint8_t>& line, int64_t length, uint32_t patternLength) {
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
                uint8_t ignored;
                if (!in.take(ignored) || !in.take(ignored)) {
                    return Decoded::endOfInput;
                }
                continue;
            }
            const int64_t run = static_cast<int64_t>(count) * patternLength;
            if (n + run > length) {
                return Decoded::overrun;
            }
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
            for (int i = 0; i < run; ++i) {
                line[static_cast<size_t>(n + i)] = (code & 0x80) != 0 ? 0xFF : 0x00;
            }
            n += run;
        }
    }
    return Decoded::complete;
}

bool bitAt(const std::vector<uint8_t>& bytes, int64_t k) {
    return (bytes[static_cast<size_t>(k / 8)] & (0x80 >> (k % 8))) != 0;
}

// The host's line from the decoded planes, pixel by pixel.
std::vector<uint8_t> hostLine(const std::vector<uint8_t>& decoded, int32_t depth, int32_t width) {
    std::vector<uint8_t> line(static_cast<size_t>(hostLineBytes(depth, width)), 0);
    if (depth == 1) {
        std::copy(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(line.size()), line.begin());
    } else if (depth == 4) {
        for (int64_t x = 0; x < width; ++x) {
            const int v = 8 * bitAt(decoded, x) + 4 * bitAt(decoded, width + x) +
                          2 * bitAt(decoded, 2 * int64_t{width} + x) + bitAt(decoded, 3 * int64_t{width} + x);
            line[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
        }
    } else {
        const int64_t perPlane = (int64_t{width} + 7) / 8;
        for (int64_t x = 0; x < width; ++x) {
            int v = 0;
            for (int p = 0; p < 8; ++p) {
                v |= bitAt(decoded, (p * perPlane) * 8 + x) << p;
            }
            line[static_cast<size_t>(x)] = static_cast<uint8_t>(v);
        }
    }
    return line;
}

Expected expectedLoad(const uint8_t* file, size_t size, const LoadOptions& o, const FltFileInfo& info,
                      int32_t bitmapWidth) {
    Expected e;
    if (o.badHostDepth) {
        e.result = fltBadDepth;
        return e;
    }
    if (info.format != fltFormatImg) {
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
            sizes[i] > FuzzKernel::allocationCap) {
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
    for (int32_t y = 0; y < info.height; ++y) {
        const Decoded outcome = decodeOne(in, decoded, length, patternLength);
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

// What the callback sees, checked line by line as it arrives.
struct Delivery {
    const Expected* expected = nullptr;
    const LoadOptions* options = nullptr;
    FltFileInfo* info = nullptr;
    HostBitmap* bitmap = nullptr;
    int32_t height = 0;
    int32_t lineBytes = 0;
    int32_t calls = 0;
};

int32_t IMGFILTER_CDECL checkLine(FltFileInfo* info, HostBitmap* bitmap, uint8_t* line, int32_t flags,
                                  int32_t lineIndex, int32_t lineCount, uintptr_t userData) {
    auto* d = reinterpret_cast<Delivery*>(userData);
    require(info == d->info && bitmap == d->bitmap, "the callback got other records");
    require(lineIndex == d->calls, "lines out of order");
    require(lineCount == 1, "a line count other than 1");
    const int32_t wantFlags = fltLineFlagsEvery | (lineIndex == 0 ? fltLineFlagFirst : 0) |
                              (lineIndex == d->height - 1 ? fltLineFlagLast : 0);
    require(flags == wantFlags, "wrong line flags");
    require(static_cast<size_t>(lineIndex) < d->expected->lines.size(), "a line delivered that should not be");
    const std::vector<uint8_t>& want = d->expected->lines[static_cast<size_t>(lineIndex)];
    require(want.size() == static_cast<size_t>(d->lineBytes), "line length");
    require(want.empty() || std::memcmp(line, want.data(), want.size()) == 0, "a line differs from its decoding");
    ++d->calls;
    if (d->options->stopLoad && lineIndex == d->options->stopLine) {
        return d->options->stopValue;
    }
    return fltOk;
}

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
        require(calls[close] == 'c' && close > 0 && calls[close - 1] == 'a' && frees <= count('a') && frees + 1 >= count('a') &&
                    calls.find_first_not_of('f', close + 1) == std::string::npos,
                "released out of order after a failed allocation");
        return;
    }
    require(calls.size() >= 4 && calls.compare(calls.size() - 4, 4, "fffc") == 0,
            "the buffers and the file released out of order");
}

// fltInfo as a host calls it; checks that a rejected file leaves the record
// alone and that an accepted one fills it from the header.
bool probe(const uint8_t* file, size_t size, FltFileInfo& info) {
    std::memset(&info, 0xEE, sizeof info);
    FltFileInfo before;
    std::memcpy(&before, &info, sizeof info);
    const int32_t handle = kernelOpenFile(FuzzKernel::inputName, kernelOpenBinary, kernelPermissionRead);
    FltInfoRequest request{};
    request.fileHandle = handle;
    request.fileInfo = &info;
    const int32_t result = fltInfo(&request);
    (void)kernelCloseFile(handle);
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
    auto dpi = [](uint32_t v) { return v == 0 ? 150 : static_cast<int32_t>((v / 2 + 25400) / v); };
    require(info.format == fltFormatImg && info.width == static_cast<int32_t>(width) &&
                info.height == static_cast<int32_t>(height) && info.bitsPerPixel == static_cast<int32_t>(depth),
            "fltInfo's size or depth");
    require(info.sizeInBytes == 4u * ((width * depth + 31u) / 32u) * height, "fltInfo's sizeInBytes");
    require(info.xResolution == dpi((uint32_t{file[8]} << 8) | file[9]) &&
                info.yResolution == dpi((uint32_t{file[10]} << 8) | file[11]),
            "fltInfo's resolution");
    require(std::memcmp(info.compression, "Run Length", 11) == 0, "fltInfo's compression text");
    require(std::memcmp(info.reserved4, before.reserved4, sizeof info.reserved4) == 0 &&
                std::memcmp(info.reserved32, before.reserved32, sizeof info.reserved32) == 0 &&
                std::memcmp(info.compression + 11, before.compression + 11, sizeof info.compression - 11) == 0,
            "fltInfo wrote bytes it does not own");
    return true;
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

    FuzzKernel& k = kernel();
    k.reset(file, fileSize);
    FltFileInfo info;
    const bool accepted = probe(file, fileSize, info);
    if (!accepted && !options.ownFileInfo) {
        k.checkAllReleased();
        return 0;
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

    HostBitmap bitmap;
    std::memset(&bitmap, 0xC3, sizeof bitmap);
    bitmap.width = options.ownBitmapWidth ? options.bitmapWidth : info.width;
    bitmap.bitsPerPixel = options.hostDepth;
    const int32_t modeFlag = static_cast<int32_t>(data[9] % 4) - 1;  // -1 to 2
    bitmap.modeFlag = modeFlag;
    const Snapshot bitmapBefore(bitmap);
    const Snapshot infoBefore(info);

    const Expected expected = expectedLoad(file, fileSize, options, info, bitmap.width);

    Delivery delivery;
    delivery.expected = &expected;
    delivery.options = &options;
    delivery.info = &info;
    delivery.bitmap = &bitmap;
    delivery.height = info.height;
    delivery.lineBytes = static_cast<int32_t>(hostLineBytes(info.bitsPerPixel, info.width));

    FltLoadRequest request;
    std::memset(&request, 0x5C, sizeof request);
    request.fileName = FuzzKernel::inputName;
    request.bitmap = &bitmap;
    request.lineCallback = &checkLine;
    request.userData = reinterpret_cast<uintptr_t>(&delivery);
    request.readBufferSize = options.readBufferSize;
    request.fileInfo = &info;
    const Snapshot requestBefore(request);

    // Faults count the load's own calls only.
    const int readsBefore = k.reads;
    if (options.failAllocation) {
        k.failAllocationAt = k.allocations + options.failingAllocation;
    }
    if (options.shortRead) {
        k.readFaultAt = readsBefore + options.failingRead;
        k.readFaultResult = options.shortReadResult;
    }
    const int opensBefore = k.opens;
    const size_t eventsBefore = k.events.size();

    const int32_t result = fltLoad(&request);
    checkReleaseOrder(k.events.substr(eventsBefore), expected);

    if (result != expected.result) {
        std::fprintf(stderr, "have result %d after %d lines, want %d after %zu lines\n", result, delivery.calls,
                     expected.result, expected.lines.size());
        fail("fltLoad's result differs from the decoding");
    }
    require(static_cast<size_t>(delivery.calls) == expected.lines.size(), "fewer lines delivered than decoded");
    require((k.opens > opensBefore) == expected.opened, "the file opened when it should not be, or not opened");
    k.checkAllReleased();
    require(requestBefore.same(request), "fltLoad wrote into its request");
    require(infoBefore.same(info), "fltLoad wrote into FltFileInfo");

    HostBitmap want;
    bitmapBefore.restore(want);
    if (expected.described) {
        want.colorCount = info.bitsPerPixel == 1 ? 2 : info.bitsPerPixel == 4 ? 16 : 256;
        want.palette = k.lastPaletteValue;
        want.rowOrder = 0;
        want.modeFlag = modeFlag == 0 || modeFlag == 1 ? modeFlag : 1;
        require(k.lastPaletteCount == want.colorCount, "the palette's size");
    }
    require(Snapshot(want).same(bitmap), "HostBitmap holds what the load may not write");
    return 0;
}
