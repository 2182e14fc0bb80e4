// Valid IMG files that only the complete reading profile reads, for the
// seed corpus, the robustness tests and the concurrency test: the header
// variants (9 words, XIMG, STTT, HyperPaint, TIMG, longer headers without a
// signature, versions 2 and 3), 2 to 8 and 15 planes with padded plane
// rows, the true-colour layouts, vertical replication (the last record of a line
// winning, a count reaching past the last row) and runs that reach past
// the end of their plane row or line.
//
// Each file is built code by code from the bytes its rows are to hold, and
// comes with the lines the complete profile delivers, worked out from
// those bytes pixel by pixel, and the colour count of its bitmap.
#ifndef IMGFILTER_FUZZ_VARIANT_IMAGES_H
#define IMGFILTER_FUZZ_VARIANT_IMAGES_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace imgfilter::fuzzing {

struct VariantImage {
    std::string name;
    int planes = 1;
    int width = 0;
    int height = 0;
    int depth = 1;       // bits a pixel of the delivered lines: 1, 4, 8 or 24
    int colorCount = 2;  // 2^planes, 0 for true colour
    int headerWords = 8;
    std::vector<uint8_t> file;
    // The lines the callback receives, height of them.
    std::vector<std::vector<uint8_t>> deliveredLines;
};

// Names the image in test reports.
inline void PrintTo(const VariantImage& image, std::ostream* out) { *out << image.name; }

// The same files on every call.
[[nodiscard]] std::vector<VariantImage> variantImages();

// One of them by name; aborts when there is none of that name.
[[nodiscard]] VariantImage variantImage(const std::string& name);

}  // namespace imgfilter::fuzzing

#endif
