// IMG files as tests build them: a header of any shape, and files put
// together from their parts.
#ifndef IMGFILTER_TESTS_SUPPORT_IMG_FILES_H
#define IMGFILTER_TESTS_SUPPORT_IMG_FILES_H

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace imgfilter::testing {

using Bytes = std::vector<uint8_t>;

[[nodiscard]] Bytes imgHeader(int planes, int width, int height, int patternLength = 1, int headerWords = 8,
                              int pixelWidth = 85, int pixelHeight = 85);
[[nodiscard]] Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace imgfilter::testing

#endif
