// Writers of decoded images. Each takes the image one line at a time, as
// the module's line callback delivers it, and writes it out at once: no
// writer holds more than a line.
#ifndef IMGFILTER_IMGCONV_IMAGE_SINKS_H
#define IMGFILTER_IMGCONV_IMAGE_SINKS_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imgconv/image_kinds.h"
#include "imgconv/pixels.h"
#include "imgconv/png_io.h"

namespace imgconv {

// A decoded image as the module describes it: packed pixel indices at
// `depth` bits (1, 4 or 8, most significant pixel first) and the colour
// of every index, or, at depth 24, three bytes a pixel (red, green, blue)
// and no colours.
struct ImageLayout {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    std::vector<Colour> colours;  // 1 << depth entries (none at depth 24)
    int32_t colourCount = 0;      // the palette's colours: the indices in use
    int32_t xDpi = 0;             // 0: unknown
    int32_t yDpi = 0;
};

// The PNM kind that holds a decoded image without loss: PBM for black and
// white, PGM for greys, else PPM.
ImageKind naturalKind(const ImageLayout& layout);

class ImageSink {
public:
    virtual ~ImageSink() = default;
    // Writes the header. False, with a reason, when the kind cannot hold
    // the image or the stream fails.
    virtual bool begin(const ImageLayout& layout, std::FILE* stream, std::string& error) = 0;
    virtual bool writeLine(const uint8_t* line, std::string& error) = 0;
    virtual bool finish(std::string& error) = 0;
};

// The writers of the kinds table (SinkMaker): PNG, and PBM, PGM, PPM and
// PAM, which share one writer told its kind.
// The PNG writer compresses as `png` says; the PNM writers do not compress.
std::unique_ptr<ImageSink> makePngSink(ImageKind kind, const PngCompression& png);
std::unique_ptr<ImageSink> makePnmSink(ImageKind kind, const PngCompression& png);

}  // namespace imgconv

#endif
