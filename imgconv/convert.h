// The three jobs of imgconv, one file each: describe an IMG file, decode
// one to PNG or PNM, encode a picture as an IMG file. Each returns
// false with one message that names the file and says what went wrong.
#ifndef IMGFILTER_IMGCONV_CONVERT_H
#define IMGFILTER_IMGCONV_CONVERT_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/messages/result_texts.h"
#include "imgconv/filter_module.h"
#include "imgconv/image_sinks.h"

namespace imgconv {

class PendingOutputs;

// Called as lines or rows are done: (done, total).
using ProgressFunction = std::function<void(int64_t, int64_t)>;

// `progress` when the picture is large enough to want a progress line,
// else an empty function.
ProgressFunction progressIfLarge(const ProgressFunction& progress, int64_t width, int64_t height);

struct DecodeOptions {
    // 1-plane files: render with the module's own palette (set bits
    // white) instead of the GEM convention (set bits black).
    bool modulePalette = false;
    // The kind for standard output ("-"); unset picks PBM, PGM or PPM by
    // the file's depth and colours.
    std::optional<ImageKind> standardOutputKind;
    // The module reads its input in loads of this many bytes.
    uint32_t readBufferSize = 64 * 1024;
    // A file whose header gives more pixels than this is refused before
    // any line is read (0: no limit); --max-pixels sets it.
    int64_t maxPixels = imgfilterDefaultMaxPixels;
    // A file that ends or is damaged part-way is written with the lines it
    // holds and the rest paper white (--partial).
    bool partial = false;
    // Pixels about twice as tall as wide, or as wide as tall, are shown
    // square by writing each line, or each pixel of a line, twice
    // (--square-pixels; pixel_size.h says when).
    bool squarePixels = false;
    // How a PNG is compressed (--png-level), and on how many threads.
    PngCompression png;
    // Where a batch's outputs wait to be written out and renamed together;
    // null: each is on its own (output_file.h).
    PendingOutputs* pendingOutputs = nullptr;
};

// What became of a conversion: its output written whole; written with only
// the lines of a file that ends or is damaged part-way (decode --partial),
// the message then saying which; or nothing written, the message saying why.
enum class Converted { whole, partly, failed };

// --depth auto: the smallest depth that holds the picture without loss.
constexpr int32_t depthAuto = 0;

struct EncodeOptions {
    // The depth to write: 1, the ink rule of the three below; 2, 4, 8 or
    // 24, the picture without loss; or depthAuto. The command line makes
    // depthAuto the default with the complete module.
    int32_t depth = 1;
    int threshold = 50;          // percent of lightness below which a pixel is ink
    bool dither = false;         // Floyd-Steinberg instead of a plain threshold
    bool invert = false;         // write set bits for light pixels instead
    std::optional<int32_t> dpi;  // unset: the PNG's pHYs, else 0
    // Told what the file records otherwise than the input says (a
    // resolution that differs across and down); may be empty.
    std::function<void(const std::string&)> warn;
    // As DecodeOptions::pendingOutputs.
    PendingOutputs* pendingOutputs = nullptr;
};

bool describeFile(const FilterModule& module, const std::string& path, FltFileInfo& info,
                  std::string& error);

// False, with the hosts' words for it, when the header's width x height
// is past `limit` pixels (0: no limit). Checked before any line is read:
// a file of a few kilobytes whose lines stand 255 times each can describe
// 65535 x 65535 pixels, minutes of work and a picture of gigabytes.
bool checkPixelLimit(const std::string& input, const FltFileInfo& info, int64_t limit,
                     std::string& error);

Converted decodeFile(const FilterModule& module, const std::string& input,
                     const std::string& output, const DecodeOptions& options,
                     const ProgressFunction& progress, std::string& error);

bool encodeFile(const FilterModule& module, const std::string& input, const std::string& output,
                const EncodeOptions& options, const ProgressFunction& progress, std::string& error);

}  // namespace imgconv

#endif
