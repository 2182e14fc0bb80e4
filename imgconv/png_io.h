// PNG reading and writing through libpng, for the picture sources and the
// image sinks alike. libpng reports an error by a longjmp out of the call
// that failed; these classes catch it at every call, keep libpng's message
// (and errno at that moment, for a failed write), and free libpng's
// structures when they go.
#ifndef IMGFILTER_IMGCONV_PNG_IO_H
#define IMGFILTER_IMGCONV_PNG_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

#include "imgconv/pixels.h"

struct png_struct_def;
struct png_info_def;

namespace imgconv {

class PartedDeflate;

// What libpng last said of an error.
struct PngFailure {
    char message[200] = {};
    int savedErrno = 0;
};

// True when `bytes` begin with the PNG signature (8 bytes).
bool hasPngSignature(const unsigned char* bytes, size_t size);

// The bytes from the file's start that pngHeaderSize reads.
constexpr size_t pngHeaderSizeBytes = 24;
// The width and height the header chunk of a PNG's first bytes gives,
// without libpng. False when the bytes hold no header chunk.
bool pngHeaderSize(const unsigned char* bytes, size_t size, uint32_t& width, uint32_t& height);

// The widest and tallest picture the reader takes: libpng refuses anything
// larger as it reads the header, before it allocates a row.
constexpr uint32_t pngLargestSide = 65535;

// A PNG as PngReader gives it: 8-bit samples whatever the file's depth
// (16-bit samples keep their high byte), transparency chunks as alpha. A
// palette picture gives its indices, a byte a pixel, and its palette here.
struct PngShape {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;  // as in pixels.h: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA; 1 index
    int paletteSize = 0;  // the palette picture's entries (1 to 256), else 0
    Colour palette[256] = {};
    uint8_t paletteAlpha[256] = {};  // each entry's opacity (tRNS; 255 where it gives none)
    int passes = 1;    // 7 for an interlaced picture
    bool interlaced = false;
    size_t fileRowBytes = 0;  // a row as stored, before expansion
    uint32_t pixelsPerMetreX = 0;
    uint32_t pixelsPerMetreY = 0;
    bool hasMetres = false;  // the file gives its resolution in metres
};

// The pixels of one pass of an interlaced picture: every `rowStep`-th row
// from `firstRow`, and in those rows every `columnStep`-th pixel from
// `firstColumn`.
struct InterlacePass {
    uint32_t firstRow;
    uint32_t rowStep;
    uint32_t firstColumn;
    uint32_t columnStep;
};
InterlacePass interlacePass(int pass);

class PngReader {
public:
    PngReader() = default;
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    ~PngReader();

    // Reads the header from `file`, at its start, and stops before any
    // row buffer exists: width, height, interlacing and fileRowBytes are
    // known then. False, with message(), when it is no PNG that libpng can
    // read, or larger than pngLargestSide.
    bool readHeader(std::FILE* file, PngShape& shape);
    // Sets up the reading of rows (libpng's row buffers, a few times a
    // row's bytes) and fills in the rest of `shape`.
    bool startRows(PngShape& shape);
    // Reads the next row into `row` (width * channels bytes). An
    // interlaced picture gives every row once in each pass, and a row
    // gets only the pixels of the pass (the others are left as they are);
    // rows that have none in the pass are left alone.
    bool readRow(uint8_t* row);
    const char* message() const { return failure_.message; }

private:
    void keepPalette(PngShape& shape);

    png_struct_def* png_ = nullptr;
    png_info_def* info_ = nullptr;
    PngFailure failure_;
};

enum class PngColourType { grey, palette, rgb };

// How hard PngWriter compresses (--png-level): fast, default or small.
enum class PngLevel { fast, standard, small };

struct PngLevelName {
    PngLevel level;
    std::string_view name;
};
// The levels by the names --png-level takes, fastest first.
std::span<const PngLevelName> pngLevelNames();

struct PngCompression {
    PngLevel level = PngLevel::standard;
    unsigned threads = 1;  // that compress the rows side by side
};

struct PngHeader {
    int32_t width;
    int32_t height;
    int depth;  // bits a sample
    PngColourType colourType;
    const Colour* palette;  // for a palette PNG
    int paletteSize;
    int32_t xDpi;  // pHYs only when both are above 0
    int32_t yDpi;
};

// libpng writes the chunks before and after the pixels; the rows are
// filtered and compressed by PartedDeflate (png_deflate.h), as `compression`
// says, and written as IDAT chunks through libpng.
class PngWriter {
public:
    PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
    ~PngWriter();

    // Each false, with failure(), when libpng, zlib or the stream fails.
    bool begin(std::FILE* stream, const PngHeader& header, const PngCompression& compression);
    // One row, packed at the header's depth (an RGB row: 3 bytes a pixel).
    bool writeRow(const uint8_t* row);
    bool end();
    const PngFailure& failure() const { return failure_; }

private:
    bool writeHeaderChunks(std::FILE* stream, const PngHeader& header);
    bool writeReadyParts();
    bool writeChunk(const char* type, const uint8_t* data, size_t size);

    png_struct_def* png_ = nullptr;
    png_info_def* info_ = nullptr;
    std::unique_ptr<PartedDeflate> deflate_;
    PngFailure failure_;
};

}  // namespace imgconv

#endif
