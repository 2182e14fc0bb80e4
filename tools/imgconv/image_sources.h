// Readers of the pictures that `imgconv encode` takes: PNG of any colour
// type and depth, and PBM, PGM and PPM (raw or plain). Each gives the
// picture as grey levels, 0 black to 255 white (colour and alpha greyed as
// pixels.h says, alike for every kind), one row at a time, as the module's
// fetchRow asks for it.
#ifndef IMGFILTER_TOOLS_IMGCONV_IMAGE_SOURCES_H
#define IMGFILTER_TOOLS_IMGCONV_IMAGE_SOURCES_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace imgconv {

class GreySource {
public:
    virtual ~GreySource() = default;
    int64_t width() const { return width_; }
    int64_t height() const { return height_; }
    // Dots per inch from the file (PNG pHYs), or 0 when it says none.
    int32_t dpi() const { return dpi_; }
    // Reads the next row into `grey` (width() bytes). False, with a
    // reason, on a read error or a file that ends early.
    virtual bool readRow(uint8_t* grey, std::string& error) = 0;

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
    int64_t width_ = 0;
    int64_t height_ = 0;
    int32_t dpi_ = 0;
};

// Opens `path` and reads its header; the kind is told by the file's first
// bytes, not its name. Null, with a reason, when the file cannot be read
// or is neither PNG nor PBM/PGM/PPM.
std::unique_ptr<GreySource> openGreySource(const std::string& path, std::string& error);

}  // namespace imgconv

#endif
