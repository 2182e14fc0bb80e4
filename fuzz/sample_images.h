// Valid IMG files of 1, 4 and 8 planes for the seed corpus and the
// robustness tests, built code by code so that every kind of code occurs:
// runs of zeros and of ones, pattern runs, literal runs (empty ones too)
// and line-repeat records, with 8- and 9-word headers and pattern lengths
// 1 to 3. Each file comes with the plane bytes its lines decode to.
#ifndef IMGFILTER_FUZZ_SAMPLE_IMAGES_H
#define IMGFILTER_FUZZ_SAMPLE_IMAGES_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace imgfilter::fuzzing {

struct SampleImage {
    std::string name;
    int planes = 1;
    int width = 0;
    int height = 0;
    int headerWords = 8;
    int patternLength = 1;
    std::vector<uint8_t> file;
    // The decoded bytes of each line, before any plane merging.
    std::vector<std::vector<uint8_t>> decodedLines;
};

// Names the sample in test reports.
inline void PrintTo(const SampleImage& image, std::ostream* out) { *out << image.name; }

// The same files on every call.
[[nodiscard]] std::vector<SampleImage> sampleImages();

}  // namespace imgfilter::fuzzing

#endif
