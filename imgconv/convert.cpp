#include "imgconv/convert.h"
#include "imgconv/error_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <vector>

#include <sys/stat.h>

#include "host/facts/ink_rule.h"
#include "host/facts/line_bytes.h"
#include "host/kernel/imgkernel.h"
#include "host/messages/result_text.h"
#include "imgconv/code_scan.h"
#include "imgconv/image_kinds.h"
#include "imgconv/image_sources.h"
#include "imgconv/memory_budget.h"
#include "imgconv/output_file.h"
#include "imgconv/pixel_size.h"
#include "imgconv/save_plan.h"

namespace imgconv {

namespace {

using imgfilter::host::hostStopped;

// The text with the reason the kernel gave for the calling thread's last
// failed service call, when it gave one.
std::string withKernelReason(const std::string& text) {
    const int32_t reason = imgkernelLastError();
    return reason != 0 ? text + ": " + errorText(reason) : text;
}

// What decoding a picture `width` pixels wide holds at once: the module's
// read buffer and its two line buffers, and the writer's line and blocks.
int64_t decodeBytes(int64_t width, uint32_t readBufferSize) {
    return readBufferSize + 2 * (4 * width + 64) + 8 * width + (int64_t{768} << 10);
}

// Stat-based checks that give a clearer message than the module's codes.
bool checkReadable(const std::string& path, std::string& error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        error = "cannot open " + path + ": " + errorText(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "cannot read " + path + ": " + errorText(EISDIR);
        return false;
    }
    return true;
}

// The well-known kind that imgconv does not read which `path` is, by its
// name or its first bytes; null when it is none of them.
const ForeignKindInfo* foreignKindOfFile(const std::string& path) {
    unsigned char first[16] = {};
    size_t got = 0;
    if (std::FILE* file = std::fopen(path.c_str(), "rbe")) {
        got = std::fread(first, 1, sizeof first, file);
        std::fclose(file);
    }
    return foreignKindOf(path, std::span<const unsigned char>(first, got));
}

// Refuses an output that is the input itself: the input is never touched.
bool checkNotSameFile(const std::string& input, const std::string& output, std::string& error) {
    struct stat in {};
    struct stat out {};
    if (output != "-" && ::stat(input.c_str(), &in) == 0 && ::stat(output.c_str(), &out) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        error = "refusing to write " + output + ": it is the input file";
        return false;
    }
    return true;
}

// ---- decoding -------------------------------------------------------------

// The kind an output's name gives: its extension, or the whole name when
// it is a kind's name ("png"). Standard output ("-") has none.
std::optional<ImageKind> kindOfOutputName(const std::string& output) {
    if (output == "-") {
        return std::nullopt;
    }
    const std::vector<const ImageKindInfo*> kinds = decodeOutputKinds();
    const std::optional<ImageKind> byExtension = kindOfExtension(output, kinds);
    return byExtension ? byExtension : kindNamed(output, kinds);
}

// The kind decode writes to `output`: its name's, else --to's, else for
// standard output the PNM kind that holds the picture. False, with the
// reason, when the name tells none (a JPEG's is named as such).
bool chooseOutputKind(const std::string& output, const DecodeOptions& options, ImageKind& kind,
                      std::string& error) {
    std::optional<ImageKind> chosen = kindOfOutputName(output);
    if (!chosen) {
        chosen = options.standardOutputKind;
    }
    if (chosen || output == "-") {
        kind = chosen.value_or(ImageKind::pnm);
        return true;
    }
    const std::string written = proseList(extensionsOf(decodeOutputKinds(), "."));
    if (const ForeignKindInfo* foreign = foreignKindOf(output)) {
        error = output + ": " + notSupportedText(*foreign, "decode writes " + written + " (or --to)");
    } else {
        error = "cannot tell the kind of " + output + " from its name (use " + written + ", or --to)";
    }
    return false;
}

struct DecodeContext {
    const DecodeOptions* options = nullptr;
    const ProgressFunction* progress = nullptr;
    ModuleProfile profile = ModuleProfile::complete;
    // The kind to write; pnm lets the colours pick PBM, PGM or PPM.
    ImageKind kind = ImageKind::pnm;
    std::unique_ptr<ImageSink> sink;
    std::FILE* stream = nullptr;
    ImageLayout layout;  // of the output: twice the file's lines or columns when squared
    Squaring squaring = Squaring::none;
    std::vector<uint8_t> widened;  // a line with every pixel twice (Squaring::repeatColumns)
    int32_t fileHeight = 0;        // the lines the file has
    bool started = false;
    bool sinkFailed = false;  // the error is the writer's, not the input's
    int32_t delivered = 0;
    std::string error;
};

// The pixel at `x` of a line packed at `depth` bits (1, 4 or 8).
unsigned packedPixel(const uint8_t* line, int32_t depth, int32_t x) {
    const int32_t perByte = 8 / depth;
    const int32_t shift = 8 - depth * (x % perByte + 1);
    return (line[x / perByte] >> shift) & ((1u << depth) - 1);
}

void setPackedPixel(uint8_t* line, int32_t depth, int32_t x, unsigned value) {
    const int32_t perByte = 8 / depth;
    const int32_t shift = 8 - depth * (x % perByte + 1);
    uint8_t& byte = line[x / perByte];
    byte = static_cast<uint8_t>((byte & ~(((1u << depth) - 1) << shift)) | (value << shift));
}

// `line`, `width` pixels at `depth`, with every pixel twice into `out`.
void widenLine(const uint8_t* line, int32_t width, int32_t depth, uint8_t* out) {
    if (depth == 24) {
        for (int32_t x = 0; x < width; ++x) {
            std::memcpy(out + 6 * x, line + 3 * x, 3);
            std::memcpy(out + 6 * x + 3, line + 3 * x, 3);
        }
        return;
    }
    for (int32_t x = 0; x < width; ++x) {
        const unsigned value = packedPixel(line, depth, x);
        setPackedPixel(out, depth, 2 * x, value);
        setPackedPixel(out, depth, 2 * x + 1, value);
    }
}

// Writes one line of the file as --square-pixels shows it: once, twice,
// or once with every pixel twice.
bool writeFileLine(DecodeContext& context, const uint8_t* line) {
    if (context.squaring == Squaring::repeatColumns) {
        widenLine(line, context.layout.width / 2, context.layout.depth, context.widened.data());
        return context.sink->writeLine(context.widened.data(), context.error);
    }
    const int32_t times = context.squaring == Squaring::repeatLines ? 2 : 1;
    for (int32_t i = 0; i < times; ++i) {
        if (!context.sink->writeLine(line, context.error)) {
            return false;
        }
    }
    return true;
}

// The colour of every index and how many are in use: the module's
// palette, except that the exact module's 1-plane files follow the GEM
// convention of ink on paper unless asked otherwise (its own palette shows
// set bits white; the complete module's is already white paper, black ink).
// A true-colour image has no colours.
void setColours(ImageLayout& layout, const std::vector<PaletteEntry>& palette,
                ModuleProfile profile, bool modulePalette) {
    layout.colours.clear();
    layout.colourCount = 0;
    if (layout.depth == 24) {
        return;
    }
    if (layout.depth == 1 && profile == ModuleProfile::exact && !modulePalette) {
        layout.colours = {Colour{255, 255, 255}, Colour{0, 0, 0}};
        layout.colourCount = 2;
        return;
    }
    layout.colours.assign(size_t{1} << layout.depth, Colour{0, 0, 0});
    const auto count = static_cast<int32_t>(palette.size());
    const auto size = static_cast<int32_t>(layout.colours.size());
    for (int32_t i = 0; i < count && i < size; ++i) {
        const PaletteEntry& entry = palette[static_cast<size_t>(i)];
        layout.colours[static_cast<size_t>(i)] = Colour{entry.red, entry.green, entry.blue};
    }
    layout.colourCount = count > 0 && count < size ? count : size;
}

bool startOutput(DecodeContext& context, const std::vector<PaletteEntry>& palette) {
    setColours(context.layout, palette, context.profile, context.options->modulePalette);
    context.started = true;
    context.sink = makeImageSink(context.kind, context.options->png);
    return context.sink->begin(context.layout, context.stream, context.error);
}

// Writes one line the module delivered. Every failure becomes a result and
// a message in the context, so that the load says why it stopped.
int32_t deliverLine(DecodeContext& context, imgfilter::host::LoadSession& session,
                    const imgfilter::host::DeliveredLine& line) {
    try {
        if (!context.started && !startOutput(context, session.palette())) {
            context.sinkFailed = true;
            return hostStopped;
        }
        if (line.index != context.delivered) {
            context.error = "line " + std::to_string(line.index) + " arrived out of order";
            return hostStopped;
        }
        if (!writeFileLine(context, line.bytes)) {
            context.sinkFailed = true;
            return hostStopped;
        }
        ++context.delivered;
        if (*context.progress) {
            (*context.progress)(context.delivered, context.fileHeight);
        }
        return fltOk;
    } catch (const std::exception& failure) {
        context.error = failure.what();
    } catch (...) {
        context.error = "unexpected failure";
    }
    return hostStopped;
}

// The index of paper in the output's colours: white, or the lightest
// colour of a palette that has no white (the first of equals).
unsigned paperIndex(const ImageLayout& layout) {
    unsigned paper = 0;
    int32_t lightest = -1;
    const auto count = std::min(static_cast<size_t>(layout.colourCount), layout.colours.size());
    for (size_t i = 0; i < count; ++i) {
        const Colour& c = layout.colours[i];
        const int32_t grey = imgfilterGrey(c.red, c.green, c.blue);
        if (grey > lightest) {
            lightest = grey;
            paper = static_cast<unsigned>(i);
        }
    }
    return paper;
}

// A line of the file's width all paper, as the module delivers lines.
std::vector<uint8_t> paperLine(const DecodeContext& context) {
    const ImageLayout& layout = context.layout;
    const int32_t width =
        context.squaring == Squaring::repeatColumns ? layout.width / 2 : layout.width;
    unsigned byte = 0xFF;
    if (layout.depth != 24) {
        const unsigned paper = paperIndex(layout);
        byte = 0;
        for (int32_t shift = 8 - layout.depth; shift >= 0; shift -= layout.depth) {
            byte |= paper << shift;
        }
    }
    return std::vector<uint8_t>(static_cast<size_t>(imgfilterLineBytes(layout.depth, width)),
                                static_cast<uint8_t>(byte));
}

// The results of a load that ends part-way through the file's lines: it
// ends early, or a line's codes are damaged.
bool endsPartWay(int32_t result) { return result == fltReadFailed || result == fltLineOverrun; }

// --partial: the lines the module did not deliver written as paper.
bool writePaperRest(DecodeContext& context) {
    const std::vector<uint8_t> paper = paperLine(context);
    for (int32_t y = context.delivered; y < context.fileHeight; ++y) {
        if (!writeFileLine(context, paper.data())) {
            return false;
        }
    }
    return true;
}

// What --partial adds to the message of a file that ends part-way.
std::string paperRestText(const DecodeContext& context) {
    const int32_t first = context.delivered + 1;
    const int32_t last = context.fileHeight;
    return first == last ? "; line " + std::to_string(last) + " written white"
                         : "; lines " + std::to_string(first) + " to " + std::to_string(last) +
                               " written white";
}

// The feature of the file that made the exact module fail with `result`,
// as the scan every host shares finds it (imgfilterExactLoadFailureGap);
// empty when it finds none, or when the file ends early whatever reads it
// (it is truncated).
std::string exactFailureCause(const std::string& input, int32_t result) {
    const std::optional<FileFacts> facts = inspectFile(input);
    return facts ? exactGapText(*facts, imgfilterExactLoadFailureGap(&facts->scan, result))
                 : std::string();
}

std::string loadFailure(const std::string& input, int32_t result, const DecodeContext& context) {
    if (context.profile == ModuleProfile::exact && result != hostStopped) {
        const std::string cause = exactFailureCause(input, result);
        if (!cause.empty()) {
            return input + ": " + cause;
        }
    }
    if (result == hostStopped) {
        return input + ": " + context.error;
    }
    const std::string text =
        resultText(imgfilterOperationLoad, result,
                   {.file = input, .line = context.delivered + 1, .height = context.fileHeight});
    return result == fltOpenFailed ? withKernelReason(text) : text;
}

// A sink's write failure said of the output; other sink messages (a kind
// that cannot hold the image) said of the output as they are.
std::string sinkFailure(const std::string& output, const std::string& error) {
    static const std::string prefix = "write failed: ";
    const std::string name = output == "-" ? std::string("standard output") : output;
    if (error.rfind(prefix, 0) == 0) {
        return "cannot write " + name + ": " + error.substr(prefix.size());
    }
    return name + ": " + error;
}

// ---- encoding -------------------------------------------------------------

struct EncodeContext {
    GreySource* source = nullptr;
    const EncodeOptions* options = nullptr;
    const ProgressFunction* progress = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t next = 0;
    const SavePlan* plan = nullptr;
    std::optional<ColourRows> colourRows;  // the rows of a save without loss
    std::vector<uint8_t> grey;
    std::vector<int32_t> carried;  // dithering: error carried into this row
    std::vector<int32_t> carriedNext;
    std::string error;
};

// Turns one row of grey levels into the row's bits, a set bit for ink.
void toBits(EncodeContext& context, uint8_t* bits) {
    const int32_t w = context.width;
    const int32_t threshold = imgfilterInkThresholdOfPercent(context.options->threshold);
    std::fill(bits, bits + imgfilter::host::savedRowBytes(w), uint8_t{0});
    if (!context.options->dither) {
        for (int32_t x = 0; x < w; ++x) {
            if (imgfilterIsInk(context.grey[static_cast<size_t>(x)], threshold)) {
                bits[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
            }
        }
        return;
    }
    imgfilterDitherRow(context.grey.data(), w, threshold, context.carried.data(),
                       context.carriedNext.data(), bits);
    std::swap(context.carried, context.carriedNext);
}

// Fills row `index` for the module. The bitmap is described top-down, so
// rows come in order and each is read from the picture as it is asked for.
int32_t fetchRow(EncodeContext& context, uint8_t* row, int32_t index) {
    try {
        if (index != context.next) {
            context.error = "row " + std::to_string(index) + " asked for out of order";
            return hostStopped;
        }
        if (context.colourRows) {
            if (!context.colourRows->fill(*context.source, row, context.error)) {
                return hostStopped;
            }
        } else if (context.plan->rows == RowKind::blackBits) {
            if (!context.source->readBlackBits(row, context.error)) {
                return hostStopped;
            }
        } else {
            if (!context.source->readRow(context.grey.data(), context.error)) {
                return hostStopped;
            }
            toBits(context, row);
        }
        ++context.next;
        if (*context.progress) {
            (*context.progress)(context.next, context.height);
        }
        return fltOk;
    } catch (const std::exception& failure) {
        context.error = failure.what();
    } catch (...) {
        context.error = "unexpected failure";
    }
    return hostStopped;
}

std::string saveFailure(const std::string& input, const std::string& output, int32_t result,
                        const EncodeContext& context) {
    if (result == hostStopped) {
        return input + ": " + context.error;
    }
    // The module refuses a save request it cannot carry out with
    // fltBadFormat, which the shared table has no words for: a picture
    // whose sides its header cannot hold (imgconv refuses those itself
    // before), or a request without the records and routines it needs.
    if (result == fltBadFormat) {
        return output + ": the filter module refused to write a picture of " +
               std::to_string(context.width) + " x " + std::to_string(context.height) +
               " pixels (an IMG file holds 0 to 65535 a side)";
    }
    // A module that writes 1-bit files only refuses other depths.
    if (result == fltBadDepth && context.plan->depth != 1) {
        std::string text = output;
        text.append(": the filter module writes no files of ")
            .append(std::to_string(context.plan->depth))
            .append(" bits per pixel (the complete module, libimgfilter-complete.so, does; "
                    "--depth 1 writes black and white)");
        return text;
    }
    const std::string text = resultText(imgfilterOperationSave, result, {.file = output});
    return result == fltCreateFailed || result == fltWriteFailed ? withKernelReason(text) : text;
}

// Why the exact module refused a header: the feature of a header that the
// complete module reads, or empty when the header is none of those.
std::string exactHeaderRefusal(const std::string& path) {
    const std::optional<FileFacts> facts = inspectFile(path);
    return facts ? exactGapText(*facts, imgfilterExactInfoFailureGap(&facts->scan, fltBadFormat))
                 : std::string();
}

// The resolution to record: --dpi, else the picture's own. The file holds
// one for both directions; the horizontal one is taken, and a picture whose
// vertical one differs is warned of.
int32_t recordedResolution(const GreySource& source, const std::string& input,
                           const std::string& output, const EncodeOptions& options) {
    if (options.dpi) {
        return *options.dpi;
    }
    if (source.dpi() != source.verticalDpi() && options.warn) {
        options.warn(input + ": its resolution is " + std::to_string(source.dpi()) + " x " +
                     std::to_string(source.verticalDpi()) +
                     " dpi, but an IMG file holds one for both; " + output + " records " +
                     std::to_string(source.dpi()) + " dpi (--dpi N records another)");
    }
    return source.dpi();
}

// Pictures of fewer pixels than this finish too soon to need a progress line.
constexpr int64_t progressPixels = 4'000'000;

}  // namespace

// Gives the progress function only for pictures big enough to need it.
ProgressFunction progressIfLarge(const ProgressFunction& progress, int64_t width, int64_t height) {
    return width * height > progressPixels ? progress : ProgressFunction{};
}

bool checkPixelLimit(const std::string& input, const FltFileInfo& info, int64_t limit,
                     std::string& error) {
    if (!imgfilter::host::exceedsPixelLimit(info.width, info.height, limit)) {
        return true;
    }
    error = imgfilter::host::pixelLimitText(input, info.width, info.height, limit) +
            "; raise it with --max-pixels";
    return false;
}

bool describeFile(const FilterModule& module, const std::string& path, FltFileInfo& info,
                  std::string& error) {
    if (!checkReadable(path, error)) {
        return false;
    }
    imgkernelClearError();
    const int32_t result = imgfilter::host::probeFile(module.entryPoints, path.c_str(), info);
    if (result == fltOpenFailed) {  // the host's open: fltInfo itself opens nothing
        error = withKernelReason("cannot open " + path);
        return false;
    }
    if (result == fltOk) {
        return true;
    }
    // The header is all fltInfo reads: a file it refuses that is named or
    // begins as a JPEG is one.
    if (const ForeignKindInfo* foreign = foreignKindOfFile(path)) {
        error = path + ": " + notSupportedText(*foreign, "the input must be an IMG file");
        return false;
    }
    const bool exact = module.profile == ModuleProfile::exact;
    const std::string gap =
        exact && result == fltBadFormat ? exactHeaderRefusal(path) : std::string();
    if (!gap.empty()) {
        error = path + ": " + gap;
        return false;
    }
    const int32_t headerBytes =
        exact ? imgfilterProbeHeaderBytesExact : imgfilterProbeHeaderBytesComplete;
    error = resultText(imgfilterOperationInfo, result, {.file = path, .headerBytes = headerBytes});
    return false;
}

// The output's layout: the file's, with --square-pixels twice its lines
// or columns and one resolution for both; a pixel size that is no
// resolution (pixel_size.h) gives none, so that no pHYs claims one.
void layOut(DecodeContext& context, const FltFileInfo& info, const std::string& input) {
    ImageLayout& layout = context.layout;
    layout.width = info.width;
    layout.height = info.height;
    layout.depth = info.bitsPerPixel;
    context.fileHeight = info.height;
    const std::optional<PixelSize> size = readPixelSize(input);
    if (!size || !isPlausible(*size)) {
        return;  // xDpi and yDpi stay 0: unknown
    }
    layout.xDpi = info.xResolution;
    layout.yDpi = info.yResolution;
    context.squaring = context.options->squarePixels ? squaringOf(*size) : Squaring::none;
    if (context.squaring == Squaring::repeatLines) {
        layout.height *= 2;
        layout.yDpi = layout.xDpi;
    } else if (context.squaring == Squaring::repeatColumns) {
        layout.width *= 2;
        layout.xDpi = layout.yDpi;
        context.widened.assign(static_cast<size_t>(imgfilterLineBytes(layout.depth, layout.width)),
                               0);
    }
}

// A sink's failure said of the output, and noted when that is standard
// output, whose closing then says nothing more.
std::string outputFailure(const std::string& output, const std::string& error) {
    if (output == "-") {
        noteStandardOutputFailureSaid();
    }
    return sinkFailure(output, error);
}

// After the load: the rest written white for --partial when the file ends
// part-way, then the output finished and put in place.
Converted finishOutput(DecodeContext& context, OutputFile& file, const std::string& input,
                       const std::string& output, int32_t result, std::string& error) {
    const bool partly = result != fltOk && context.options->partial && context.started &&
                        context.delivered > 0 && endsPartWay(result);
    if (result != fltOk && !partly) {
        error = loadFailure(input, result, context);
        return Converted::failed;
    }
    if (!context.started) {
        error = input + ": the filter module delivered no lines";
        return Converted::failed;
    }
    if (partly && !writePaperRest(context)) {
        error = outputFailure(output, context.error);
        return Converted::failed;
    }
    if (!context.sink->finish(error)) {
        error = outputFailure(output, error);
        return Converted::failed;
    }
    if (!file.commit(error, context.options->pendingOutputs)) {
        return Converted::failed;
    }
    if (partly) {
        error = loadFailure(input, result, context) + paperRestText(context);
        return Converted::partly;
    }
    return Converted::whole;
}

Converted decodeFile(const FilterModule& module, const std::string& input,
                     const std::string& output, const DecodeOptions& options,
                     const ProgressFunction& progress, std::string& error) {
    FltFileInfo info{};
    if (!describeFile(module, input, info, error) ||
        !checkPixelLimit(input, info, options.maxPixels, error)) {
        return Converted::failed;
    }
    if (info.width == 0 || info.height == 0) {
        error = input + ": " + imgfilter::host::noPixelsText(info.width, info.height) +
                ", which PNG and PNM cannot hold";
        return Converted::failed;
    }
    // A name without a known extension (/dev/stdout, a FIFO) takes --to.
    ImageKind kind = ImageKind::pnm;
    if (!chooseOutputKind(output, options, kind, error) || !checkNotSameFile(input, output, error)) {
        return Converted::failed;
    }
    DecodeContext context;
    context.options = &options;
    layOut(context, info, input);
    const MemoryReservation held(decodeBytes(context.layout.width, options.readBufferSize));
    OutputFile file;
    if (!file.create(output, creationMode(), OutputUse::stream, error)) {
        return Converted::failed;
    }

    const ProgressFunction shown = progressIfLarge(progress, info.width, info.height);
    context.progress = &shown;
    context.profile = module.profile;
    context.kind = kind;
    context.stream = file.stream();

    imgfilter::host::LoadSession session(module.entryPoints, input, info, info.bitsPerPixel);
    session.bitmap().height = info.height;
    session.setReadBufferSize(options.readBufferSize);
    imgkernelClearError();
    const int32_t result = session.run([&](const imgfilter::host::DeliveredLine& line) {
        return deliverLine(context, session, line);
    });

    if (result == hostStopped && context.sinkFailed) {
        error = outputFailure(output, context.error);  // the caller says it
        return Converted::failed;
    }
    return finishOutput(context, file, input, output, result, error);
}

bool encodeFile(const FilterModule& module, const std::string& input, const std::string& output,
                const EncodeOptions& options, const ProgressFunction& progress,
                std::string& error) {
    if (module.entryPoints.save == nullptr) {
        error = "the filter module " + module.path + " has no fltSave and cannot write IMG files";
        return false;
    }
    if (!checkReadable(input, error)) {
        return false;
    }
    std::unique_ptr<GreySource> source = openGreySource(input, error);
    if (!source) {
        return false;
    }
    if (!checkNotSameFile(input, output, error)) {
        return false;
    }
    // The depth and palette come first: a picture the depth cannot hold
    // is refused before the output is touched. Counting its colours reads
    // it through, and the save reads it again from its start.
    SavePlan plan;
    if (!planSave(*source, input, options.depth, options.threshold, plan, error)) {
        return false;
    }
    if (plan.readPicture) {
        source.reset();  // its memory goes before the second one takes its own
        source = openGreySource(input, error);
        if (!source) {
            return false;
        }
    }
    OutputFile file;
    if (!file.create(output, creationMode(), OutputUse::byName, error)) {
        return false;
    }

    const ProgressFunction shown = progressIfLarge(progress, source->width(), source->height());
    EncodeContext context;
    context.source = source.get();
    context.options = &options;
    context.progress = &shown;
    context.width = static_cast<int32_t>(source->width());
    context.height = static_cast<int32_t>(source->height());
    context.grey.resize(static_cast<size_t>(context.width));
    context.carried.assign(static_cast<size_t>(context.width) + 2, 0);
    context.carriedNext.assign(static_cast<size_t>(context.width) + 2, 0);
    context.plan = &plan;
    const bool inkRows = plan.rows == RowKind::ink || plan.rows == RowKind::blackBits;
    if (!inkRows) {
        context.colourRows.emplace(*source, plan);
    }

    imgfilter::host::SaveSession session(module.entryPoints, file.pathToWrite(), context.width,
                                         context.height, plan.depth, plan.palette);
    session.setResolution(recordedResolution(*source, input, output, options));
    // Rows are delivered with a set bit for ink, the GEM convention, so
    // they are written as they are; --invert has the module complement
    // them, giving a file whose set bits are the light pixels.
    session.setPolarity(inkRows && options.invert ? 1 : 0);
    imgkernelClearError();
    const int32_t result =
        session.run([&](uint8_t* row, int32_t index) { return fetchRow(context, row, index); });
    if (result != fltOk) {
        error = saveFailure(input, output, result, context);
        return false;
    }
    // The module reports success whatever closing the file returned; a
    // write the file system deferred and could not make shows only here.
    if (const int32_t reason = imgkernelLastError(); reason != 0) {
        error = "cannot write " + output + ": " + errorText(reason);
        return false;
    }
    return file.commit(error, options.pendingOutputs);
}

}  // namespace imgconv
