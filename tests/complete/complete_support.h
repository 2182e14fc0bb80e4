// What the complete profile's tests share: headers of every variant built
// word by word, a load through the complete profile over the fake kernel
// with a callback that records every line, and the colours a delivered
// line shows.
#ifndef IMGFILTER_TESTS_COMPLETE_COMPLETE_SUPPORT_H
#define IMGFILTER_TESTS_COMPLETE_COMPLETE_SUPPORT_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "filter/records.h"
#include "reader/load_driver.h"
#include "reader/probe.h"
#include "tests/support/fake_kernel.h"

namespace imgfilter::testing {

// Big-endian 16-bit words.
inline Bytes words(std::initializer_list<int> values) {
    Bytes bytes;
    for (int value : values) {
        bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    }
    return bytes;
}

struct HeaderFields {
    int version = 1;
    int headerWords = 8;
    int planes = 1;
    int patternLength = 1;
    int width = 8;
    int height = 1;
    int pixelWidth = 85;
    int pixelHeight = 85;
};

// The 8 standard words, then `extra`, then zero words up to headerWords.
inline Bytes header(const HeaderFields& f, const Bytes& extra = {}) {
    Bytes bytes =
        words({f.version, f.headerWords, f.planes, f.patternLength, f.pixelWidth, f.pixelHeight, f.width, f.height});
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    const size_t length = 2 * static_cast<size_t>(f.headerWords);
    if (bytes.size() < length) {
        bytes.resize(length, 0);
    }
    return bytes;
}

inline Bytes signature(const char (&text)[5]) { return Bytes(text, text + 4); }

struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    friend bool operator==(const Rgb&, const Rgb&) = default;
    friend void PrintTo(const Rgb& c, std::ostream* out) {
        *out << "(" << int{c.red} << ", " << int{c.green} << ", " << int{c.blue} << ")";
    }
};

struct DeliveredLine {
    Bytes bytes;
    int32_t flags;
    int32_t index;
    int32_t count;
};

// Bytes of a delivered line of `width` pixels at `depth` bits.
inline size_t deliveredLineBytes(int32_t depth, int32_t width) {
    const int64_t w = width > 0 ? width : 0;
    switch (depth) {
        case 1: return static_cast<size_t>((w + 7) / 8);
        case 4: return static_cast<size_t>((w + 1) / 2);
        case 8: return static_cast<size_t>(w);
        default: return static_cast<size_t>(3 * w);
    }
}

// The colours of a delivered line: indices through the palette, or the
// red, green, blue bytes of true colour.
inline std::vector<Rgb> coloursOf(const Bytes& line, int32_t depth, int32_t width,
                                  const std::vector<PaletteEntry>& palette) {
    std::vector<Rgb> colours;
    for (int32_t x = 0; x < width; ++x) {
        const auto at = static_cast<size_t>(x);
        if (depth == 24) {
            colours.push_back(Rgb{line.at(3 * at), line.at(3 * at + 1), line.at(3 * at + 2)});
            continue;
        }
        uint32_t index = 0;
        if (depth == 1) {
            index = (line.at(at / 8) >> (7 - at % 8)) & 1u;
        } else if (depth == 4) {
            index = at % 2 == 0 ? line.at(at / 2) >> 4 : line.at(at / 2) & 0x0Fu;
        } else {
            index = line.at(at);
        }
        const PaletteEntry& entry = palette.at(index);
        colours.push_back(Rgb{entry.red, entry.green, entry.blue});
    }
    return colours;
}

// A load through the complete profile as a host makes it: the file probed
// by the complete profile first (a copy padded to 20 bytes, so that files
// the probe would refuse as too short still get a record), then loaded
// with a callback that records every line.
class CompleteLoad {
public:
    static constexpr const char* fileName = "complete.img";

    explicit CompleteLoad(Bytes file, int32_t bitmapDepth = 8) {
        kernel.addFile(fileName, std::move(file));
        probe();
        bitmap.width = info.width;
        bitmap.bitsPerPixel = bitmapDepth;
        bitmap.modeFlag = 0;
        bitmap.palette = 0x77;  // a value the load must replace
        request.fileName = fileName;
        request.bitmap = &bitmap;
        request.lineCallback = &CompleteLoad::recordLine;
        request.userData = reinterpret_cast<uintptr_t>(this);
        request.readBufferSize = 4096;
        request.fileInfo = &info;
    }

    int32_t load() {
        kernel.clearCalls();
        lines.clear();
        return loadFile<completeProfile>(&request);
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

    // The picture the delivered lines show, row by row.
    [[nodiscard]] std::vector<std::vector<Rgb>> picture() const {
        std::vector<PaletteEntry> palette;
        if (info.bitsPerPixel != 24) {
            palette = kernel.palette(bitmap.palette);
        }
        std::vector<std::vector<Rgb>> rows;
        for (const auto& line : lines) {
            rows.push_back(coloursOf(line.bytes, info.bitsPerPixel, info.width, palette));
        }
        return rows;
    }

    void expectEverythingReleased() const {
        EXPECT_EQ(kernel.liveBlocks(), 0u) << "every buffer is freed";
        EXPECT_EQ(kernel.openHandles(), 0u) << "the file is closed";
    }

    FakeKernel kernel;
    FltFileInfo info{};
    HostBitmap bitmap{};
    FltLoadRequest request{};
    std::vector<DeliveredLine> lines;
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
        probeResult = probeFile<completeProfile>(&probeRequest);
        kernel.closeForHost(handle);
    }

    static int32_t IMGFILTER_CDECL recordLine(FltFileInfo* fileInfo, HostBitmap* host, uint8_t* line, int32_t flags,
                                              int32_t index, int32_t count, uintptr_t userData) {
        auto* self = reinterpret_cast<CompleteLoad*>(userData);
        EXPECT_EQ(fileInfo, &self->info);
        EXPECT_EQ(host, &self->bitmap);
        const size_t length = deliveredLineBytes(self->info.bitsPerPixel, self->info.width);
        self->lines.push_back(DeliveredLine{Bytes(line, line + length), flags, index, count});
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
