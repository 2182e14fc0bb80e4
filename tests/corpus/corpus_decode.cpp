// Decodes one IMG file with the complete reading profile, as a host does:
// probes it with fltInfo, loads it with fltLoad through the stand-in
// kernel, turns every delivered line into red, green and blue bytes with
// the palette the module made (true colour as it is), checks that the
// hosts' scan of its codes (host/facts) ends it where the load does, and
// prints one line:
//
//   ok WIDTH HEIGHT DEPTH COLOURS SHA256   the picture, COLOURS the palette's size
//   refused REASON                         the module's result, in words
//   fault TEXT                             the module broke its own rules
//
// --ppm OUT also writes the picture as a binary PPM (P6), or of a truncated
// file the lines before its end; --read-buffer N asks the module for a read
// buffer of N bytes (default 4096). The exit status is 0 for all three
// outcomes, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/records.h"
#include "host/facts/exact_gap.h"
#include "host/kernel/imgkernel.h"
#include "tests/corpus/sha256.h"

namespace {

// The result the line callback gives to stop a load over a fault; the
// module passes it back unchanged and no module result has this value.
constexpr int32_t hostStopped = -1000;

struct Colour {
    uint8_t red, green, blue;
};

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    int32_t colourCount = 0;
    std::vector<Colour> colours;  // by pixel value; empty for true colour
    std::vector<uint8_t> rgb;     // width * height * 3 bytes, top line first
    int32_t delivered = 0;        // lines the callback took
    std::string fault;
};

struct Options {
    const char* input = nullptr;
    const char* ppm = nullptr;
    uint32_t readBufferSize = 4096;
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--ppm" && i + 1 < argc) {
            options.ppm = argv[++i];
        } else if (argument == "--read-buffer" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long size = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || size == 0 || size > 1u << 24) {
                return false;
            }
            options.readBufferSize = static_cast<uint32_t>(size);
        } else if (options.input == nullptr && argument.rfind("--", 0) != 0) {
            options.input = argv[i];
        } else {
            return false;
        }
    }
    return options.input != nullptr;
}

// The palette must hold what the bitmap says, and true colour has none.
bool takePalette(Picture& picture, const HostBitmap& bitmap) {
    picture.colourCount = bitmap.colorCount;
    const int32_t count = imgkernelPaletteCount(bitmap.palette);
    if (picture.depth == 24) {
        if (bitmap.colorCount != 0 || bitmap.palette != 0) {
            picture.fault = "a true-colour bitmap with a palette";
            return false;
        }
        return true;
    }
    if (count != bitmap.colorCount || count <= 0 || count > 1 << picture.depth) {
        picture.fault = "palette of " + std::to_string(count) + " colours for colorCount " +
                        std::to_string(bitmap.colorCount) + " at depth " + std::to_string(picture.depth);
        return false;
    }
    const PaletteEntry* entries = imgkernelPaletteEntries(bitmap.palette);
    for (int32_t i = 0; i < count; ++i) {
        picture.colours.push_back(Colour{entries[i].red, entries[i].green, entries[i].blue});
    }
    return true;
}

uint32_t pixelValue(const uint8_t* line, int32_t depth, int32_t x) {
    switch (depth) {
        case 1: return (line[x / 8] >> (7 - x % 8)) & 1u;
        case 4: return x % 2 == 0 ? line[x / 2] >> 4 : line[x / 2] & 0xFu;
        default: return line[x];
    }
}

bool appendLine(Picture& picture, const uint8_t* line) {
    if (picture.width == 0) {
        return true;
    }
    uint8_t* out = picture.rgb.data() + static_cast<size_t>(picture.delivered) * static_cast<size_t>(picture.width) * 3;
    if (picture.depth == 24) {
        std::memcpy(out, line, static_cast<size_t>(picture.width) * 3);
        return true;
    }
    for (int32_t x = 0; x < picture.width; ++x, out += 3) {
        const uint32_t value = pixelValue(line, picture.depth, x);
        if (value >= picture.colours.size()) {
            picture.fault = "pixel value " + std::to_string(value) + " in line " + std::to_string(picture.delivered) +
                            " is outside the palette of " + std::to_string(picture.colours.size()) + " colours";
            return false;
        }
        const Colour colour = picture.colours[value];
        out[0] = colour.red;
        out[1] = colour.green;
        out[2] = colour.blue;
    }
    return true;
}

int32_t expectedFlags(const Picture& picture, int32_t index) {
    return fltLineFlagsEvery | (index == 0 ? fltLineFlagFirst : 0) |
           (index == picture.height - 1 ? fltLineFlagLast : 0);
}

int32_t IMGFILTER_CDECL takeLine(FltFileInfo* /*fileInfo*/, HostBitmap* bitmap, uint8_t* line, int32_t flags,
                                 int32_t index, int32_t count, uintptr_t userData) {
    auto* picture = reinterpret_cast<Picture*>(userData);
    if (index != picture->delivered || index >= picture->height) {
        picture->fault = "line " + std::to_string(index) + " delivered after " + std::to_string(picture->delivered) +
                         " lines of " + std::to_string(picture->height);
        return hostStopped;
    }
    if (flags != expectedFlags(*picture, index) || count != 1) {
        picture->fault = "line " + std::to_string(index) + " delivered with flags " + std::to_string(flags) +
                         " and count " + std::to_string(count);
        return hostStopped;
    }
    if (index == 0 && !takePalette(*picture, *bitmap)) {
        return hostStopped;
    }
    if (!appendLine(*picture, line)) {
        return hostStopped;
    }
    ++picture->delivered;
    return fltOk;
}

std::string probeRefusal(int32_t result) {
    switch (result) {
        case fltReadFailed: return "too short for an IMG header";
        case fltBadFormat: return "not an IMG file the module reads";
        default: return "probe failed with result " + std::to_string(result);
    }
}

std::string loadRefusal(int32_t result, const Picture& picture) {
    switch (result) {
        case fltReadFailed:
            return "truncated: ends in line " + std::to_string(picture.delivered + 1) + " of " +
                   std::to_string(picture.height);
        case fltLineOverrun: return "damaged: line " + std::to_string(picture.delivered + 1) + " runs past its end";
        case fltBadFormat: return "header refused by the load";
        case fltBadDepth: return "bitmap depth refused";
        case fltNoMemory: return "out of memory";
        case fltOpenFailed: return "cannot open";
        default: return "load failed with result " + std::to_string(result);
    }
}

// fltInfo's result; info is filled when it is fltOk.
int32_t probe(const char* path, FltFileInfo& info) {
    const int32_t handle = kernelOpenFile(path, kernelOpenBinary | kernelOpenReadOnly, kernelPermissionRead);
    if (handle < 0) {
        return fltOpenFailed;
    }
    FltInfoRequest request{};
    request.fileHandle = handle;
    request.fileInfo = &info;
    const int32_t result = fltInfo(&request);
    kernelCloseFile(handle);
    return result;
}

int32_t load(const Options& options, FltFileInfo& info, Picture& picture) {
    HostBitmap bitmap{};
    bitmap.width = info.width;
    bitmap.height = info.height;
    bitmap.bitsPerPixel = info.bitsPerPixel;
    FltLoadRequest request{};
    request.fileName = options.input;
    request.bitmap = &bitmap;
    request.lineCallback = takeLine;
    request.userData = reinterpret_cast<uintptr_t>(&picture);
    request.readBufferSize = options.readBufferSize;
    request.fileInfo = &info;
    const int32_t result = fltLoad(&request);
    if (picture.height == 0 && result == fltOk) {
        takePalette(picture, bitmap);  // no line came to check it; a fault is kept
    }
    imgkernelReleasePalette(bitmap.palette);  // the host's, also after a failure
    return result;
}

// Writes the lines delivered so far: all of them, or those before the end
// of a truncated file.
bool writePpm(const char* path, const Picture& picture) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        return false;
    }
    const size_t size = static_cast<size_t>(picture.delivered) * static_cast<size_t>(picture.width) * 3;
    const bool written = std::fprintf(out, "P6\n%d %d\n255\n", picture.width, picture.delivered) > 0 &&
                         std::fwrite(picture.rgb.data(), 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}

std::string digestOf(const Picture& picture) {
    corpus::Sha256 sha;
    sha.update(picture.rgb.data(), picture.rgb.size());
    return sha.hexDigest();
}

// The line the hosts' scan of the file's codes (host/facts) says the file
// ends in, 0 for a whole file, or -1 when the file cannot be read.
int64_t scannedEnd(const char* path) {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        return -1;
    }
    ImgfilterFileScan scan;
    imgfilterScanBegin(&scan);
    uint8_t block[65536];
    size_t count = 0;
    while ((count = std::fread(block, 1, sizeof block, in)) > 0) {
        imgfilterScanFeed(&scan, block, count);
    }
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    return failed ? -1 : imgfilterScanEnd(&scan)->endsInLine;
}

// A fault when the scan that imgconv info and the page show does not end
// the file where the load does: in line `endsIn`, or nowhere (0).
std::string scanFault(const Options& options, int64_t endsIn) {
    const int64_t scanned = scannedEnd(options.input);
    if (scanned == endsIn) {
        return "";
    }
    return "fault the scan of the codes ends the file in line " + std::to_string(scanned) + ", the load in " +
           std::to_string(endsIn);
}

// The outcome line; ppmFailed is set when the PPM could not be written.
std::string decode(const Options& options, bool& ppmFailed) {
    FltFileInfo info{};
    const int32_t probed = probe(options.input, info);
    if (probed != fltOk) {
        return "refused " + probeRefusal(probed);
    }
    if (info.bitsPerPixel != 1 && info.bitsPerPixel != 4 && info.bitsPerPixel != 8 && info.bitsPerPixel != 24) {
        return "fault fltInfo reports depth " + std::to_string(info.bitsPerPixel);
    }
    Picture picture;
    picture.width = info.width;
    picture.height = info.height;
    picture.depth = info.bitsPerPixel;
    picture.rgb.resize(static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * 3);
    const int32_t loaded = load(options, info, picture);
    if (!picture.fault.empty()) {
        return "fault " + picture.fault;
    }
    if (loaded != fltOk) {
        ppmFailed = loaded == fltReadFailed && options.ppm != nullptr && !writePpm(options.ppm, picture);
        const std::string fault = loaded == fltReadFailed ? scanFault(options, picture.delivered + 1) : "";
        return fault.empty() ? "refused " + loadRefusal(loaded, picture) : fault;
    }
    if (const std::string fault = scanFault(options, 0); !fault.empty()) {
        return fault;
    }
    if (picture.delivered != picture.height) {
        return "fault fltLoad succeeded after " + std::to_string(picture.delivered) + " lines of " +
               std::to_string(picture.height);
    }
    ppmFailed = options.ppm != nullptr && !writePpm(options.ppm, picture);
    return "ok " + std::to_string(picture.width) + " " + std::to_string(picture.height) + " " +
           std::to_string(picture.depth) + " " + std::to_string(picture.colourCount) + " " + digestOf(picture);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--ppm OUT] [--read-buffer N] FILE.img\n", argv[0]);
        return 2;
    }
    bool ppmFailed = false;
    const std::string outcome = decode(options, ppmFailed);
    std::printf("%s\n", outcome.c_str());
    if (ppmFailed) {
        std::fprintf(stderr, "cannot write %s\n", options.ppm);
        return 2;
    }
    return 0;
}
