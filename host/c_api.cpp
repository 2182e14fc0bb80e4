// The C API over the host library's C++ sessions (imgfilter_host.h). No
// exception crosses it: each call catches what the C++ side throws and
// answers with a result code or null.
#include "host/imgfilter_host.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "host/memory_kernel.h"
#include "host/messages/result_text.h"
#include "host/module_library.h"
#include "host/session.h"

struct ImghostModule {
    imgfilter::host::ModuleLibrary library;
};

struct ImghostMemoryKernel {
    imgfilter::host::MemoryKernel kernel;
};

namespace {

using imgfilter::host::ModuleProfile;

void putText(const std::string& text, char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) {
        const size_t length = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), length);
        buffer[length] = '\0';
    }
}

ImghostModule* openAt(const std::string& path, char* error, size_t errorSize) {
    try {
        auto* module = new ImghostModule;
        std::string reason;
        if (!module->library.open(path, reason)) {
            delete module;
            putText(reason, error, errorSize);
            return nullptr;
        }
        return module;
    } catch (const std::exception& failure) {
        putText(failure.what(), error, errorSize);
        return nullptr;
    }
}

using imgfilter::host::ScopedKernel;

// What a ...With call installs for its length: the memory kernel it names,
// or the stand-in over the system's files.
const ImgkernelServices* servicesOf(const ImghostMemoryKernel* files) {
    return files != nullptr ? files->kernel.services() : nullptr;
}

bool holdsSide(int64_t side) { return side >= 0 && side <= imghostMaxSide; }

// The words for sizes no header holds; the file's name in front.
constexpr const char* badSizeText =
    "{file}: the width or height is outside what an IMG file holds (0 to 65535)";

void describe(ImghostPicture& picture, const FltFileInfo& info, const HostBitmap& bitmap,
              imgfilter::host::LoadSession& session) {
    picture.width = info.width;
    picture.height = info.height;
    picture.depth = info.bitsPerPixel;
    picture.lineBytes =
        static_cast<int32_t>(imgfilter::host::deliveredLineBytes(info.bitsPerPixel, info.width));
    picture.xResolution = info.xResolution;
    picture.yResolution = info.yResolution;
    const auto& palette = session.palette();
    const size_t count = std::min<size_t>(palette.size(), 256);
    std::copy_n(palette.begin(), count, picture.palette);
    picture.colourCount = bitmap.colorCount > 0 && static_cast<size_t>(bitmap.colorCount) < count
                              ? bitmap.colorCount
                              : static_cast<int32_t>(count);
}

// The facts of a file held as bytes, scanned in one piece.
ImgfilterFileFacts scannedFacts(const uint8_t* bytes, size_t size) {
    ImgfilterFileScan scan;
    imgfilterScanBegin(&scan);
    if (bytes != nullptr) {
        imgfilterScanFeed(&scan, bytes, size);
    }
    return *imgfilterScanEnd(&scan);
}

}  // namespace

extern "C" {

IMGHOST_API ImghostModule* imghostOpenModule(ImghostProfile profile, char* error,
                                             size_t errorSize) {
    const auto moduleProfile =
        profile == imghostProfileExact ? ModuleProfile::exact : ModuleProfile::complete;
    const std::string path = imgfilter::host::installedModulePath(moduleProfile);
    if (path.empty()) {
        putText(imgfilter::host::missingModuleText(moduleProfile), error, errorSize);
        return nullptr;
    }
    return openAt(path, error, errorSize);
}

IMGHOST_API ImghostModule* imghostOpenModuleAt(const char* path, char* error, size_t errorSize) {
    if (path == nullptr) {
        putText("no module path given", error, errorSize);
        return nullptr;
    }
    return openAt(path, error, errorSize);
}

IMGHOST_API void imghostCloseModule(ImghostModule* module) { delete module; }

IMGHOST_API int imghostCanSave(const ImghostModule* module) {
    return module != nullptr && module->library.entryPoints().save != nullptr ? 1 : 0;
}

IMGHOST_API int32_t imghostInfo(ImghostModule* module, const char* fileName, FltFileInfo* info) {
    if (module == nullptr || fileName == nullptr || info == nullptr) {
        return fltBadFormat;
    }
    return imgfilter::host::probeFile(module->library.entryPoints(), fileName, *info);
}

IMGHOST_API int32_t imghostLoad(ImghostModule* module, const char* fileName,
                                const FltFileInfo* info, uint32_t readBufferSize,
                                ImghostLineFunction onLine, void* user, ImghostPicture* picture,
                                int32_t* linesDelivered) {
    if (module == nullptr || fileName == nullptr || info == nullptr || onLine == nullptr) {
        return fltBadFormat;
    }
    if (!holdsSide(info->width) || !holdsSide(info->height)) {
        return imghostBadSize;
    }
    try {
        ImghostPicture local{};
        ImghostPicture& described = picture != nullptr ? *picture : local;
        described = ImghostPicture{};
        imgfilter::host::LoadSession session(module->library.entryPoints(), fileName, *info);
        if (readBufferSize != 0) {
            session.setReadBufferSize(readBufferSize);
        }
        bool started = false;
        const int32_t result = session.run([&](const imgfilter::host::DeliveredLine& line) {
            if (!started) {
                describe(described, line.fileInfo, line.bitmap, session);
                started = true;
            }
            return onLine(user, &described, line.bytes, line.index);
        });
        if (!started) {
            describe(described, session.fileInfo(), session.bitmap(), session);
        }
        if (linesDelivered != nullptr) {
            *linesDelivered = session.linesDelivered();
        }
        return result;
    } catch (...) {
        return fltNoMemory;
    }
}

IMGHOST_API int32_t imghostSave(ImghostModule* module, const char* fileName, int32_t width,
                                int32_t height, int32_t dotsPerInch, ImghostRowFunction fetchRow,
                                void* user) {
    if (module == nullptr || fileName == nullptr || fetchRow == nullptr) {
        return fltBadFormat;
    }
    if (!holdsSide(width) || !holdsSide(height)) {
        return imghostBadSize;
    }
    try {
        imgfilter::host::SaveSession session(module->library.entryPoints(), fileName, width,
                                             height);
        session.setResolution(dotsPerInch);
        return session.run([&](uint8_t* row, int32_t index) { return fetchRow(user, row, index); });
    } catch (...) {
        return fltNoMemory;
    }
}

IMGHOST_API int32_t imghostInfoWith(ImghostModule* module, ImghostMemoryKernel* files,
                                    const char* fileName, FltFileInfo* info) {
    const ScopedKernel serving(servicesOf(files));
    return imghostInfo(module, fileName, info);
}

IMGHOST_API int32_t imghostLoadWith(ImghostModule* module, ImghostMemoryKernel* files,
                                    const char* fileName, const FltFileInfo* info,
                                    uint32_t readBufferSize, ImghostLineFunction onLine,
                                    void* user, ImghostPicture* picture,
                                    int32_t* linesDelivered) {
    const ScopedKernel serving(servicesOf(files));
    return imghostLoad(module, fileName, info, readBufferSize, onLine, user, picture,
                       linesDelivered);
}

IMGHOST_API int32_t imghostSaveWith(ImghostModule* module, ImghostMemoryKernel* files,
                                    const char* fileName, int32_t width, int32_t height,
                                    int32_t dotsPerInch, ImghostRowFunction fetchRow, void* user) {
    const ScopedKernel serving(servicesOf(files));
    return imghostSave(module, fileName, width, height, dotsPerInch, fetchRow, user);
}

// ---- saving at other depths ---------------------------------------------------

namespace {

// A format the module is asked to write: a depth a save writes, and no
// more colours than its pixel values reach (and a pointer to them).
bool isSaveFormat(const ImghostSaveFormat& format) {
    if (!imgfilterIsSaveDepth(format.depth) || format.colourCount < 0 ||
        (format.colourCount > 0 && format.colours == nullptr)) {
        return false;
    }
    return format.depth == imgfilterTrueColourDepth ||
           imgfilterDepthHolds(format.depth, format.colourCount);
}

}  // namespace

IMGHOST_API int32_t imghostSaveFormatted(ImghostModule* module, ImghostMemoryKernel* files,
                                         const char* fileName, int32_t width, int32_t height,
                                         int32_t dotsPerInch, const ImghostSaveFormat* format,
                                         ImghostRowFunction fetchRow, void* user) {
    if (module == nullptr || fileName == nullptr || fetchRow == nullptr) {
        return fltBadFormat;
    }
    if (!holdsSide(width) || !holdsSide(height)) {
        return imghostBadSize;
    }
    const ImghostSaveFormat oneBit{1, nullptr, 0};
    const ImghostSaveFormat& chosen = format != nullptr ? *format : oneBit;
    if (!isSaveFormat(chosen)) {
        return fltBadDepth;
    }
    // True colour has no palette: its colours are not read.
    const std::span<const PaletteEntry> colours =
        chosen.depth == imgfilterTrueColourDepth
            ? std::span<const PaletteEntry>()
            : std::span<const PaletteEntry>(chosen.colours, static_cast<size_t>(chosen.colourCount));
    const ScopedKernel serving(servicesOf(files));
    try {
        imgfilter::host::SaveSession session(module->library.entryPoints(), fileName, width,
                                             height, chosen.depth, colours);
        session.setResolution(dotsPerInch);
        return session.run([&](uint8_t* row, int32_t index) { return fetchRow(user, row, index); });
    } catch (...) {
        return fltNoMemory;
    }
}

// ---- failure texts -------------------------------------------------------------

IMGHOST_API size_t imghostFailureText(ImgfilterOperation operation, int32_t result,
                                      const char* fileName, int64_t line, int64_t height,
                                      ImghostProfile profile, char* text, size_t size) {
    try {
        imgfilter::host::ResultFields fields;
        fields.file = fileName != nullptr ? fileName : "";
        fields.line = line;
        fields.height = height;
        fields.headerBytes = profile == imghostProfileExact ? imgfilterProbeHeaderBytesExact
                                                            : imgfilterProbeHeaderBytesComplete;
        std::string words = imgfilter::host::resultText(operation, result, fields);
        if (result == imghostBadSize) {
            words = badSizeText;
            words.replace(words.find("{file}"), 6, fields.file);
        }
        putText(words, text, size);
        return words.size();
    } catch (...) {
        putText("", text, size);
        return 0;
    }
}

IMGHOST_API int64_t imghostDefaultMaxPixels(void) { return imgfilterDefaultMaxPixels; }

IMGHOST_API size_t imghostPixelLimitText(const char* fileName, int64_t width, int64_t height,
                                         int64_t limit, char* text, size_t size) {
    try {
        const std::string words = imgfilter::host::pixelLimitText(
            fileName != nullptr ? fileName : "", width, height, limit);
        putText(words, text, size);
        return words.size();
    } catch (...) {
        putText("", text, size);
        return 0;
    }
}

IMGHOST_API size_t imghostTooManyColoursText(int32_t colours, int32_t depth,
                                             const char* depthOption, const char* instead,
                                             char* text, size_t size) {
    try {
        const std::string words = imgfilter::host::tooManyColoursText(
            colours, depth, depthOption != nullptr ? depthOption : "",
            instead != nullptr ? instead : "");
        putText(words, text, size);
        return words.size();
    } catch (...) {
        putText("", text, size);
        return 0;
    }
}

IMGHOST_API int64_t imghostLineBytes(int32_t depth, int64_t width) {
    return imgfilterLineBytes(depth, width);
}

IMGHOST_API int32_t imghostGrey(uint8_t red, uint8_t green, uint8_t blue) {
    return imgfilterGrey(red, green, blue);
}

IMGHOST_API int32_t imghostOverPaper(uint8_t grey, uint8_t alpha) {
    return imgfilterOverPaper(grey, alpha);
}

IMGHOST_API int imghostIsInk(int32_t level, int32_t threshold) {
    return imgfilterIsInk(level, threshold);
}

IMGHOST_API int32_t imghostInkThresholdOfPercent(int32_t percent) {
    return imgfilterInkThresholdOfPercent(percent);
}

IMGHOST_API int32_t imghostDefaultInkThreshold(void) { return imgfilterDefaultInkThreshold; }

IMGHOST_API int imghostInkRow(const uint8_t* pixels, int32_t channels, int32_t width,
                              int32_t threshold, uint8_t* row) {
    if (channels < 1 || channels > 4 || width < 0) {
        return 0;
    }
    std::fill_n(row, imgfilter::host::savedRowBytes(width), uint8_t{0});
    for (int32_t x = 0; x < width; ++x) {
        if (imgfilterIsInk(imgfilterGreyOfPixel(pixels + static_cast<ptrdiff_t>(x) * channels,
                                                channels),
                           threshold)) {
            row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80U >> (x % 8)));
        }
    }
    return 1;
}

IMGHOST_API size_t imghostExactGaps(const uint8_t* bytes, size_t size, int32_t* gaps,
                                    size_t capacity) {
    const ImgfilterFileFacts facts = scannedFacts(bytes, size);
    ImgfilterExactGap found[1 + imgfilterExactLoadGapsMost];
    size_t count = 0;
    if (const ImgfilterExactGap header = imgfilterExactHeaderGap(&facts);
        header != imgfilterExactGapNone) {
        found[count++] = header;
    }
    count += imgfilterExactLoadGaps(&facts, found + count);
    for (size_t i = 0; gaps != nullptr && i < std::min(count, capacity); ++i) {
        gaps[i] = found[i];
    }
    return count;
}

IMGHOST_API int32_t imghostExactFailureGap(const uint8_t* bytes, size_t size,
                                           ImgfilterOperation operation, int32_t result) {
    const ImgfilterFileFacts facts = scannedFacts(bytes, size);
    switch (operation) {
        case imgfilterOperationInfo: return imgfilterExactInfoFailureGap(&facts, result);
        case imgfilterOperationLoad: return imgfilterExactLoadFailureGap(&facts, result);
        case imgfilterOperationSave: break;
    }
    return imgfilterExactGapNone;
}

IMGHOST_API size_t imghostExactGapText(const uint8_t* bytes, size_t size, int32_t gap, char* text,
                                       size_t textSize) {
    const bool known = gap > imgfilterExactGapNone && gap <= imgfilterExactGapRunPastPlaneRow;
    const ImgfilterFileFacts facts = scannedFacts(bytes, size);
    return imgfilterExactGapText(
        &facts, known ? static_cast<ImgfilterExactGap>(gap) : imgfilterExactGapNone,
        textSize > 0 ? text : nullptr, text != nullptr ? textSize : 0);
}

IMGHOST_API int32_t imghostLastKernelError(void) { return imgkernelLastError(); }
IMGHOST_API void imghostClearKernelError(void) { imgkernelClearError(); }

IMGHOST_API ImghostMemoryKernel* imghostMemoryKernelCreate(void) {
    return new (std::nothrow) ImghostMemoryKernel;
}

IMGHOST_API void imghostMemoryKernelDestroy(ImghostMemoryKernel* kernel) { delete kernel; }

IMGHOST_API int imghostMemoryKernelAddFile(ImghostMemoryKernel* kernel, const char* name,
                                           const void* bytes, size_t size) {
    if (kernel == nullptr || name == nullptr || (bytes == nullptr && size > 0)) {
        return 0;
    }
    try {
        const auto* start = static_cast<const uint8_t*>(bytes);
        kernel->kernel.addFile(name, imgfilter::host::Bytes(start, start + size));
        return 1;
    } catch (...) {
        return 0;
    }
}

IMGHOST_API const uint8_t* imghostMemoryKernelFile(ImghostMemoryKernel* kernel, const char* name,
                                                   size_t* size) {
    if (kernel == nullptr || name == nullptr || !kernel->kernel.hasFile(name)) {
        return nullptr;
    }
    const auto& bytes = kernel->kernel.file(name);
    if (size != nullptr) {
        *size = bytes.size();
    }
    static const uint8_t empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

}  // extern "C"
