// The C API over the host library's C++ sessions (imgfilter_host.h). No
// exception crosses it: each call catches what the C++ side throws and
// answers with a result code or null.
#include "host/imgfilter_host.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/memory_kernel.h"
#include "host/messages/result_text.h"
#include "host/module_library.h"
#include "host/session.h"

// The handle C callers hold. openAt makes it with new, and imghostCloseModule deletes it.
struct ImghostModule {
    imgfilter::host::ModuleLibrary library;
};

struct ImghostMemoryKernel {
    imgfilter::host::MemoryKernel kernel;
};

namespace {

using imgfilter::host::ModuleProfile;

// Writes at most size - 1 characters and always ends them with a zero, so "cannot" in a buffer of
// 5 becomes "cann". With a null buffer or a size of 0 nothing is written, which lets a caller ask
// only for the length.
void putText(const std::string& text, char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) {
        const size_t length = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), length);
        buffer[length] = '\0';
    }
}

// On success the caller owns the handle and `error` is left untouched; on failure the answer is
// null and the reason is in `error`.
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

// Takes 64 bits so that a wider value is compared before any narrowing. Both ends are allowed: a
// side of 0 passes here, and callers that need pixels test for it themselves.
bool holdsSide(int64_t side) { return side >= 0 && side <= imghostMaxSide; }

// The words for sizes no header holds; the file's name in front.
constexpr const char* badSizeText =
    "{file}: the width or height is outside what an IMG file holds (0 to 65535)";

// Fills the picture from three sources: the sizes and resolution from the header facts, the
// palette from the session, and the number of colours in use from the bitmap.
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
    // The cap of 256 bounds the copy into the picture's palette, whatever length the session's
    // palette has.
    const size_t count = std::min<size_t>(palette.size(), 256);
    std::copy_n(palette.begin(), count, picture.palette);
    // The bitmap's count is believed only when it is above 0 and below the palette's length. With
    // 256 entries, a count of 2 gives 2, while 0 or 300 gives 256.
    picture.colourCount = bitmap.colorCount > 0 && static_cast<size_t>(bitmap.colorCount) < count
                              ? bitmap.colorCount
                              : static_cast<int32_t>(count);
}

// The facts of a file held as bytes, scanned in one piece.
ImgfilterFileFacts scannedFacts(const uint8_t* bytes, size_t size) {
    ImgfilterFileScan scan;
    imgfilterScanBegin(&scan);
    // Null bytes feed nothing, so the facts are those of an empty file.
    if (bytes != nullptr) {
        imgfilterScanFeed(&scan, bytes, size);
    }
    // The facts are copied out here because the scan is a local that ends with this function.
    return *imgfilterScanEnd(&scan);
}

// The bytes a byte of a delivered line becomes, one a pixel, for each of
// its 256 values: 8 pixels at depth 1, 2 at 4, 1 at 8.
class PixelExpansion {
public:
    // For lines of `depth` bits a pixel, each pixel value v becoming
    // pixelBytes[v]; none (lines kept as delivered) for null or true colour.
    PixelExpansion(const uint8_t* pixelBytes, int32_t depth)
            : pixelsPerByte_(pixelBytes != nullptr && imgfilterIsLineDepth(depth) &&
                                     depth != imgfilterTrueColourDepth
                                 ? 8 / depth
                                 : 0) {
        // With no expansion the loop ends at once, so a null pixelBytes is never read. Otherwise
        // pixelBytes needs an entry for every value of the depth: 2 at depth 1, 16 at 4, 256 at 8.
        for (size_t byte = 0; byte < 256 && pixelsPerByte_ != 0; ++byte) {
            for (int32_t k = 0; k < pixelsPerByte_; ++k) {
                // The leftmost pixel sits in the highest bits. At depth 4 the byte 0x2F gives
                // shift 4 and value 2 for k = 0, then shift 0 and value 15 for k = 1.
                const auto shift = static_cast<uint32_t>(8 - depth * (k + 1));
                const auto value = (byte >> shift) & ((1U << depth) - 1);
                // Every byte has 8 slots whatever the depth, so its pixels start at byte * 8. At
                // depth 4 slots 2 to 7 stay zero and are not read.
                table_[byte * 8 + static_cast<size_t>(k)] = pixelBytes[value];
            }
        }
    }

    // Must be asked before expand(), whose switch would treat lines without an expansion as 8-bit
    // ones.
    [[nodiscard]] bool expands() const { return pixelsPerByte_ != 0; }

    // The `width` pixels of `line` into `out`, a byte each.
    void expand(const uint8_t* line, size_t width, uint8_t* out) const {
        switch (pixelsPerByte_) {
            case 8: expandBy<8>(line, width, out); break;
            case 2: expandBy<2>(line, width, out); break;
            default: expandBy<1>(line, width, out); break;
        }
    }

private:
    // A constant count per byte, so that each byte's pixels are one copy.
    template <size_t perByte>
    void expandBy(const uint8_t* line, size_t width, uint8_t* out) const {
        // Bytes whose pixels all fall inside the width are copied whole. A width of 13 at depth 1
        // has one such byte and 5 pixels left over.
        const size_t whole = width / perByte;
        for (size_t i = 0; i < whole; ++i) {
            std::memcpy(out + i * perByte, &table_[size_t{line[i]} * 8], perByte);
        }
        // Only the remaining pixels of the last byte are copied, as a full copy would run past the
        // row's end in `out`. When nothing remains, line[whole] is not read, since it may lie past
        // the line.
        if (const size_t rest = width % perByte; rest != 0) {
            std::memcpy(out + whole * perByte, &table_[size_t{line[whole]} * 8], rest);
        }
    }

    // 0 when lines are kept as delivered.
    int32_t pixelsPerByte_;
    std::array<uint8_t, 256 * 8> table_{};
};

// imghostLoadStrips' lines, gathered into one strip that goes to the
// caller's function when it is full or the next line does not follow it.
class StripGatherer {
public:
    // Only stores its arguments: the buffer and the expansion table wait for the first line, which
    // brings the depth and width. The pixelBytes array must therefore stay valid until that line
    // has come.
    StripGatherer(ImghostStripFunction onStrip, void* user, size_t stripBytes,
                  const uint8_t* pixelBytes)
            : onStrip_(onStrip), user_(user), stripBytes_(stripBytes), pixelBytes_(pixelBytes) {}

    // An ImghostLineFunction over the gatherer in `user`.
    static int32_t takeLine(void* user, const ImghostPicture* picture, const uint8_t* line,
                            int32_t index) {
        // `user` must be the gatherer itself; the caller's own pointer is kept in user_ and goes
        // only to onStrip_.
        return static_cast<StripGatherer*>(user)->add(*picture, line, index);
    }

    // Hands on the lines gathered, if there are any.
    int32_t handOn(const ImghostPicture& picture) {
        // An empty strip is not offered, so the closing call after a load is harmless when no line
        // came or the last strip has already gone.
        if (count_ == 0) {
            return fltOk;
        }
        // The count is set to 0 as the strip is handed over, whatever the function answers. A
        // strip it refused is therefore not offered a second time by the closing call in
        // imghostLoadStrips.
        return onStrip_(user_, &picture, strip_.data(), static_cast<int32_t>(lineBytes_), first_,
                        std::exchange(count_, 0));
    }

private:
    // Any result other than fltOk goes back to the load as the line's answer, be it from a failed
    // allocation or from the caller's function.
    int32_t add(const ImghostPicture& picture, const uint8_t* line, int32_t index) {
        // An empty vector means no line has come yet: allocate() always reserves at least one
        // byte, so after it succeeds this test stays false.
        if (strip_.empty() && !allocate(picture)) {
            return fltNoMemory;
        }
        // The strip goes on before this line joins it, so that a line
        // onStrip refuses is not among those the load counts as delivered.
        if (count_ == capacity_ || (count_ > 0 && index != first_ + count_)) {
            if (const int32_t result = handOn(picture); result != fltOk) {
                return result;
            }
        }
        if (count_ == 0) {
            first_ = index;
        }
        // There is room here: a full strip was emptied above, so count_ is below capacity_.
        uint8_t* place = strip_.data() + static_cast<size_t>(count_) * lineBytes_;
        if (expansion_.expands()) {
            expansion_.expand(line, static_cast<size_t>(picture.width), place);
        } else {
            std::copy_n(line, lineBytes_, place);
        }
        ++count_;
        return fltOk;
    }

    // The strip for the picture's lines, whose layout is known from the
    // first: stripBytes_ of whole lines, one line at least, the height at
    // most (and a byte for lines of none, so that the strip has an address).
    bool allocate(const ImghostPicture& picture) {
        // Running out of memory becomes a plain false, which add() reports as fltNoMemory instead
        // of letting the exception travel up through the load.
        try {
            // Comes before the line size, which depends on whether pixels are expanded.
            expansion_ = PixelExpansion(pixelBytes_, picture.depth);
            // An expanded line takes one byte a pixel, so 640 pixels take 640 bytes at any
            // expanded depth; otherwise the line keeps its delivered size.
            lineBytes_ = static_cast<size_t>(expansion_.expands() ? picture.width : picture.lineBytes);
            // Keeps the division below from dividing by zero when lines have no bytes.
            const size_t spaced = std::max<size_t>(lineBytes_, 1);
            // With 65536 bytes and 640-byte lines this gives 102 lines, or 50 for a picture 50
            // lines high. A strip size of 100 bytes would give 0, which is raised to 1.
            const auto lines = std::clamp<size_t>(stripBytes_ / spaced, 1,
                                                  static_cast<size_t>(std::max(picture.height, 1)));
            capacity_ = static_cast<int32_t>(lines);  // no more than the height
            strip_.resize(lines * spaced);            // no more than stripBytes_ or one line
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    ImghostStripFunction onStrip_;
    void* user_;
    size_t stripBytes_;
    // Borrowed from the caller; its values are in expansion_ once the first line has been taken.
    const uint8_t* pixelBytes_;
    // Expands nothing until allocate() replaces it.
    PixelExpansion expansion_{nullptr, 0};
    size_t lineBytes_ = 0;  // of each line in the strip
    std::vector<uint8_t> strip_;
    int32_t capacity_ = 0;  // lines the strip holds
    int32_t first_ = 0;     // the index of its first line
    int32_t count_ = 0;     // lines in it now
};

}  // namespace

extern "C" {

IMGHOST_API ImghostModule* imghostOpenModule(ImghostProfile profile, char* error,
                                             size_t errorSize) {
    // Any profile value other than the exact one selects the complete module.
    const auto moduleProfile =
        profile == imghostProfileExact ? ModuleProfile::exact : ModuleProfile::complete;
    const std::string path = imgfilter::host::installedModulePath(moduleProfile);
    // An empty path means no installed module was found, and the text says which profile was
    // wanted.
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

// Closing null does nothing. The handle must not be used again afterwards.
IMGHOST_API void imghostCloseModule(ImghostModule* module) { delete module; }

IMGHOST_API int imghostCanSave(const ImghostModule* module) {
    // Answers 0 both for a null module and for one without a save entry point.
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
    // The arguments are checked before the module is called. `picture` and `linesDelivered` are
    // not among them, as both may be null.
    if (module == nullptr || fileName == nullptr || info == nullptr || onLine == nullptr) {
        return fltBadFormat;
    }
    // The sizes are the caller's, so they are tested before a session is built on them.
    if (!holdsSide(info->width) || !holdsSide(info->height)) {
        return imghostBadSize;
    }
    try {
        // Stands in when the caller wants no picture, so that onLine still gets a description with
        // each line.
        ImghostPicture local{};
        ImghostPicture& described = picture != nullptr ? *picture : local;
        // Clears what an earlier load may have left in the caller's picture.
        described = ImghostPicture{};
        imgfilter::host::LoadSession session(module->library.entryPoints(), fileName, *info);
        // 0 keeps the session's own buffer size.
        if (readBufferSize != 0) {
            session.setReadBufferSize(readBufferSize);
        }
        // The picture is described once, from the first delivered line, and before onLine sees it.
        // Later lines pass the same picture again.
        bool started = false;
        const int32_t result = session.run([&](const imgfilter::host::DeliveredLine& line) {
            if (!started) {
                describe(described, line.fileInfo, line.bitmap, session);
                started = true;
            }
            return onLine(user, &described, line.bytes, line.index);
        });
        // When no line was delivered, the caller still gets a description, made from what the
        // session holds at the end.
        if (!started) {
            describe(described, session.fileInfo(), session.bitmap(), session);
        }
        if (linesDelivered != nullptr) {
            *linesDelivered = session.linesDelivered();
        }
        return result;
    } catch (...) {
        // Whatever was thrown is reported as lack of memory, and linesDelivered keeps the value
        // the caller gave it.
        return fltNoMemory;
    }
}

IMGHOST_API int32_t imghostSave(ImghostModule* module, const char* fileName, int32_t width,
                                int32_t height, int32_t dotsPerInch, ImghostRowFunction fetchRow,
                                void* user) {
    if (module == nullptr || fileName == nullptr || fetchRow == nullptr) {
        return fltBadFormat;
    }
    // A width or height of 0 passes this test; only sizes outside the header's range are refused.
    if (!holdsSide(width) || !holdsSide(height)) {
        return imghostBadSize;
    }
    try {
        imgfilter::host::SaveSession session(module->library.entryPoints(), fileName, width,
                                             height);
        session.setResolution(dotsPerInch);
        // The lambda ties the caller's `user` pointer to the row function, as a C callback cannot
        // carry state of its own.
        return session.run([&](uint8_t* row, int32_t index) { return fetchRow(user, row, index); });
    } catch (...) {
        return fltNoMemory;
    }
}

IMGHOST_API int32_t imghostInfoWith(ImghostModule* module, ImghostMemoryKernel* files,
                                    const char* fileName, FltFileInfo* info) {
    // Lives until the call below has returned, so every file access of the call goes through the
    // chosen services.
    const ScopedKernel serving(servicesOf(files));
    return imghostInfo(module, fileName, info);
}

IMGHOST_API int32_t imghostLoadWith(ImghostModule* module, ImghostMemoryKernel* files,
                                    const char* fileName, const FltFileInfo* info,
                                    uint32_t readBufferSize, ImghostLineFunction onLine,
                                    void* user, ImghostPicture* picture,
                                    int32_t* linesDelivered) {
    // Installed around the whole load, callbacks included: a line function that calls the kernel's
    // services meets the same ones.
    const ScopedKernel serving(servicesOf(files));
    return imghostLoad(module, fileName, info, readBufferSize, onLine, user, picture,
                       linesDelivered);
}

IMGHOST_API int32_t imghostLoadStrips(ImghostModule* module, ImghostMemoryKernel* files,
                                      const char* fileName, const FltFileInfo* info,
                                      uint32_t readBufferSize, size_t stripBytes,
                                      const uint8_t* pixelBytes, ImghostStripFunction onStrip,
                                      void* user, ImghostPicture* picture,
                                      int32_t* linesDelivered) {
    // Checked here because imghostLoad only sees takeLine, which is never null, and would not
    // notice a missing strip function.
    if (onStrip == nullptr) {
        return fltBadFormat;
    }
    // The description is needed again after the load, for the last strip, so the load is always
    // given a picture to fill.
    ImghostPicture local{};
    ImghostPicture& described = picture != nullptr ? *picture : local;
    StripGatherer strips(onStrip, user,
                         stripBytes != 0 ? stripBytes : size_t{imghostDefaultStripBytes},
                         pixelBytes);
    // If onStrip refuses a strip, its result comes back through takeLine as the answer to the line
    // that caused the handover.
    const int32_t result = imghostLoadWith(module, files, fileName, info, readBufferSize,
                                           StripGatherer::takeLine, &strips, &described,
                                           linesDelivered);
    // The last lines go on whatever ended the load: a binding keeps the
    // lines of a file cut short.
    const int32_t last = strips.handOn(described);
    // The load's own failure comes first; the answer to the last strip counts only when the load
    // went well.
    return result == fltOk ? last : result;
}

IMGHOST_API int32_t imghostSaveWith(ImghostModule* module, ImghostMemoryKernel* files,
                                    const char* fileName, int32_t width, int32_t height,
                                    int32_t dotsPerInch, ImghostRowFunction fetchRow, void* user) {
    // Names are looked up in `files` while the save runs, or in the system's files when it is
    // null.
    const ScopedKernel serving(servicesOf(files));
    return imghostSave(module, fileName, width, height, dotsPerInch, fetchRow, user);
}

// ---- saving at other depths ---------------------------------------------------

namespace {

// A format the module is asked to write: a depth a save writes, and no
// more colours than its pixel values reach (and a pointer to them).
bool isSaveFormat(const ImghostSaveFormat& format) {
    // A count above 0 with a null pointer is refused at every depth, true colour included,
    // although true colour never reads its colours.
    if (!imgfilterIsSaveDepth(format.depth) || format.colourCount < 0 ||
        (format.colourCount > 0 && format.colours == nullptr)) {
        return false;
    }
    // For true colour the number of colours does not matter, so it skips the palette limit.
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
    // A null format means one plane without a palette. It is a named local so that the reference
    // below stays valid for the whole call.
    const ImghostSaveFormat oneBit{1, nullptr, 0};
    const ImghostSaveFormat& chosen = format != nullptr ? *format : oneBit;
    // Must come before the span is made: a negative count cast to size_t would become an enormous
    // length.
    if (!isSaveFormat(chosen)) {
        return fltBadDepth;
    }
    // True colour has no palette: its colours are not read.
    const std::span<const PaletteEntry> colours =
        chosen.depth == imgfilterTrueColourDepth
            ? std::span<const PaletteEntry>()
            : std::span<const PaletteEntry>(chosen.colours, static_cast<size_t>(chosen.colourCount));
    // Installed only once the arguments have passed, and removed on every way out, a thrown
    // exception included.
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
        // The size of header read differs between the two profiles, so the words need to know
        // which module gave the result.
        fields.headerBytes = profile == imghostProfileExact ? imgfilterProbeHeaderBytesExact
                                                            : imgfilterProbeHeaderBytesComplete;
        std::string words = imgfilter::host::resultText(operation, result, fields);
        // This result replaces the general words with badSizeText.
        if (result == imghostBadSize) {
            words = badSizeText;
            // Replaces the 6 characters of the placeholder. It runs once on the fixed text, so a
            // file name that itself contains "{file}" is left as it is.
            words.replace(words.find("{file}"), 6, fields.file);
        }
        putText(words, text, size);
        // The full length, not the length written: an answer of `size` or more means the text was
        // cut, and a buffer one larger than the answer holds it all.
        return words.size();
    } catch (...) {
        // Leaves an empty string rather than whatever the buffer held, and the 0 below tells the
        // caller there are no words.
        putText("", text, size);
        return 0;
    }
}

IMGHOST_API int64_t imghostDefaultMaxPixels(void) { return imgfilterDefaultMaxPixels; }

IMGHOST_API size_t imghostNoPixelsText(int64_t width, int64_t height, char* text, size_t size) {
    try {
        const std::string words = imgfilter::host::noPixelsText(width, height);
        putText(words, text, size);
        return words.size();
    } catch (...) {
        putText("", text, size);
        return 0;
    }
}

IMGHOST_API size_t imghostPixelLimitText(const char* fileName, int64_t width, int64_t height,
                                         int64_t limit, char* text, size_t size) {
    try {
        // A null name becomes an empty one, since a std::string cannot be made from null.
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
        // `depthOption` goes before the depth in the caller's own terms: the GIMP plug-in passes
        // "depth ", with its space. Null becomes empty for both texts.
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
    // On 0 the row has not been touched. A width of 0 is accepted and sets no bits.
    if (channels < 1 || channels > 4 || width < 0) {
        return 0;
    }
    // The loop only sets bits, so the row has to start clear; this also leaves the unused bits
    // after the last pixel at 0.
    std::fill_n(row, imgfilter::host::savedRowBytes(width), uint8_t{0});
    for (int32_t x = 0; x < width; ++x) {
        // The offset is worked out as ptrdiff_t, so a wide row of 4 channels cannot overflow 32
        // bits.
        if (imgfilterIsInk(imgfilterGreyOfPixel(pixels + static_cast<ptrdiff_t>(x) * channels,
                                                channels),
                           threshold)) {
            // The leftmost pixel is the highest bit: x = 10 goes into byte 1 with 0x80 >> 2, which
            // is 0x20.
            row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80U >> (x % 8)));
        }
    }
    return 1;
}

IMGHOST_API size_t imghostExactGaps(const uint8_t* bytes, size_t size, int32_t* gaps,
                                    size_t capacity) {
    const ImgfilterFileFacts facts = scannedFacts(bytes, size);
    // Room for the one header gap and the most load gaps there can be.
    ImgfilterExactGap found[1 + imgfilterExactLoadGapsMost];
    size_t count = 0;
    if (const ImgfilterExactGap header = imgfilterExactHeaderGap(&facts);
        header != imgfilterExactGapNone) {
        found[count++] = header;
    }
    // Load gaps are written straight after the header's gap, or from the start when there is none.
    count += imgfilterExactLoadGaps(&facts, found + count);
    // Writes no more than `capacity`, while the return value counts all of them: 3 gaps with room
    // for 2 writes 2 and returns 3. Null `gaps` only counts.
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
        // Saves have no such gap, and neither has an operation value outside the three, which also
        // reaches the return below.
        case imgfilterOperationSave: break;
    }
    return imgfilterExactGapNone;
}

IMGHOST_API size_t imghostExactGapText(const uint8_t* bytes, size_t size, int32_t gap, char* text,
                                       size_t textSize) {
    // The number comes from C as a plain integer, so its range is checked before it is cast to the
    // enumeration; anything outside becomes imgfilterExactGapNone.
    const bool known = gap > imgfilterExactGapNone && gap <= imgfilterExactGapRunPastPlaneRow;
    const ImgfilterFileFacts facts = scannedFacts(bytes, size);
    // A buffer and its size are passed on only as a pair: a size of 0 makes the pointer null, and
    // a null pointer makes the size 0.
    return imgfilterExactGapText(
        &facts, known ? static_cast<ImgfilterExactGap>(gap) : imgfilterExactGapNone,
        textSize > 0 ? text : nullptr, text != nullptr ? textSize : 0);
}

IMGHOST_API int32_t imghostLastKernelError(void) { return imgkernelLastError(); }
IMGHOST_API void imghostClearKernelError(void) { imgkernelClearError(); }

IMGHOST_API ImghostMemoryKernel* imghostMemoryKernelCreate(void) {
    // Does not throw when there is no memory for the handle; the caller gets null.
    return new (std::nothrow) ImghostMemoryKernel;
}

// Null is accepted. A kernel must outlive any call it was given to, since servicesOf() hands out
// services that belong to it.
IMGHOST_API void imghostMemoryKernelDestroy(ImghostMemoryKernel* kernel) { delete kernel; }

IMGHOST_API int imghostMemoryKernelAddFile(ImghostMemoryKernel* kernel, const char* name,
                                           const void* bytes, size_t size) {
    // Null bytes are fine with a size of 0, which adds an empty file.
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
    // Null means the file is not there, and `size` is then left unset.
    if (kernel == nullptr || name == nullptr || !kernel->kernel.hasFile(name)) {
        return nullptr;
    }
    const auto& bytes = kernel->kernel.file(name);
    if (size != nullptr) {
        *size = bytes.size();
    }
    // An empty file may have no data address. Pointing at this byte, with a size of 0, keeps it
    // distinct from a missing file.
    static const uint8_t empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

}  // extern "C"
