// Readers of the pictures that `imgconv encode` takes: PNG of any colour
// type and depth, PBM, PGM and PPM (raw or plain), and PAM. Each gives the
// picture one row at a time, as the module's fetchRow asks for it, either
// as grey levels, 0 black to 255 white (colour and alpha greyed as
// pixels.h says, alike for every kind), for a 1-bit save, or as its 8-bit
// samples, for a save in colour. A source is read one way only.
#ifndef IMGFILTER_IMGCONV_IMAGE_SOURCES_H
#define IMGFILTER_IMGCONV_IMAGE_SOURCES_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imgconv/image_kinds.h"
#include "imgconv/memory_budget.h"
#include "imgconv/pixels.h"

namespace imgconv {

// The largest width and height an IMG header can hold.
constexpr int64_t imgLargestSide = 65535;
// An interlaced PNG is held whole, a grey byte a pixel, to be given row by
// row: at most this many pixels (8192 x 8192).
constexpr int64_t interlacedPixelLimit = int64_t{64} << 20;

class GreySource {
public:
    virtual ~GreySource() = default;
    int64_t width() const { return width_; }
    int64_t height() const { return height_; }
    // Dots per inch across from the file (PNG pHYs), or 0 when it says none.
    int32_t dpi() const { return dpi_; }
    // Dots per inch down, as dpi().
    int32_t verticalDpi() const { return verticalDpi_; }
    // Reads the next row into `grey` (width() bytes). False, with a
    // reason, on a read error or a file that ends early.
    virtual bool readRow(uint8_t* grey, std::string& error) = 0;

    // The samples of a pixel readSamples gives: 1 grey, 2 grey and alpha,
    // 3 red, green and blue, 4 red, green, blue and alpha, as pixels.h
    // counts channels; 1 palette index for a picture with a palette.
    int channels() const { return channels_; }
    // A palette picture's colours (a palette PNG), alpha still apart; its
    // samples are indices into it. Empty for other pictures.
    const std::vector<Colour>& palette() const { return palette_; }
    const std::vector<uint8_t>& paletteAlpha() const { return paletteAlpha_; }
    // Reads the next row's samples into `samples` (width() * channels()
    // bytes). False, with a reason, as readRow.
    virtual bool readSamples(uint8_t* samples, std::string& error) = 0;

    // True when the rows are black and white bits already (a raw PBM), so
    // that readBlackBits can give them without a grey level per pixel.
    virtual bool hasBlackBits() const { return false; }
    // Reads the next row as packed bits, the first pixel in the most
    // significant bit, a set bit for black, the bits past the width clear
    // ((width() + 7) / 8 bytes). Only where hasBlackBits().
    virtual bool readBlackBits(uint8_t* bits, std::string& error) {
        (void)bits;
        error = "this picture has no rows of bits";
        return false;
    }

protected:
    MemoryReservation reservation_;  // what the rows of this picture hold
    int64_t width_ = 0;
    int64_t height_ = 0;
    int32_t dpi_ = 0;
    int32_t verticalDpi_ = 0;
    int channels_ = 1;
    std::vector<Colour> palette_;
    std::vector<uint8_t> paletteAlpha_;
};

// Closes a picture file and frees the stream buffer it reads through.
struct PictureFileCloser {
    char* buffer = nullptr;
    void operator()(std::FILE* file) const;
};

// Opens `path` and reads its header; the kind is told by the file's first
// bytes, not its name, and read by that kind's reader (image_kinds.h).
// Null, with a reason, when the file cannot be read, is of no kind encode
// reads, or is larger than an IMG file holds; the header is checked before
// anything is allocated for its rows.
std::unique_ptr<GreySource> openGreySource(const std::string& path, std::string& error);

// The readers of the kinds table (SourceOpener): PNG, and PBM, PGM, PPM
// and PAM, which share one reader.
std::unique_ptr<GreySource> openPngSource(PictureFile file,
                                          std::span<const unsigned char> firstBytes,
                                          std::string& error);
std::unique_ptr<GreySource> openPnmSource(PictureFile file,
                                          std::span<const unsigned char> firstBytes,
                                          std::string& error);

}  // namespace imgconv

#endif
