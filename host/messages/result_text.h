// The words for a failed entry point, the fields of the shared table
// (result_texts.h) filled in, for C++ hosts.
#ifndef IMGFILTER_HOST_MESSAGES_RESULT_TEXT_H
#define IMGFILTER_HOST_MESSAGES_RESULT_TEXT_H

#include <cstdint>
#include <string>
#include <utility>

#include "host/messages/result_texts.h"

namespace imgfilter::host {

// What fills the braces of a result text.
struct ResultFields {
    std::string file;
    int64_t line = 0;
    int64_t height = 0;
    int32_t headerBytes = 0;
};

// The text of `operation` for `result`, or the one for any other result.
inline const char* resultTextTemplate(ImgfilterOperation operation, int32_t result) {
    for (const ImgfilterResultText& entry : imgfilterResultTexts) {
        if (entry.operation == operation && entry.result == result) {
            return entry.text;
        }
    }
    return imgfilterOtherResultText;
}

inline std::string resultFieldValue(const std::string& field, int32_t result,
                                    const ResultFields& fields) {
    if (field == "file") {
        return fields.file;
    }
    if (field == "line") {
        return std::to_string(fields.line);
    }
    if (field == "height") {
        return std::to_string(fields.height);
    }
    if (field == "headerBytes") {
        return std::to_string(fields.headerBytes);
    }
    if (field == "result") {
        return std::to_string(result);
    }
    return "{" + field + "}";
}

// The words for a module result, the fields filled in.
inline std::string resultText(ImgfilterOperation operation, int32_t result,
                              const ResultFields& fields) {
    const std::string text = resultTextTemplate(operation, result);
    std::string filled;
    size_t at = 0;
    for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', at)) {
        const size_t close = text.find('}', open);
        if (close == std::string::npos) {
            break;
        }
        filled.append(text, at, open - at);
        filled += resultFieldValue(text.substr(open + 1, close - open - 1), result, fields);
        at = close + 1;
    }
    return filled.append(text, at, std::string::npos);
}

// True when a picture of width x height pixels is past `limit` pixels (a
// limit of 0 or less lets every size through). A product past 64 bits is
// past every limit.
inline bool exceedsPixelLimit(int64_t width, int64_t height, int64_t limit) {
    int64_t pixels = 0;
    return limit > 0 && width > 0 && height > 0 &&
           (__builtin_mul_overflow(width, height, &pixels) || pixels > limit);
}

// width x height in digits, or words where the product passes 64 bits.
inline std::string pixelCount(int64_t width, int64_t height) {
    int64_t pixels = 0;
    return __builtin_mul_overflow(width, height, &pixels) ? std::string("more than 2^63")
                                                          : std::to_string(pixels);
}

// `text` with each field's first occurrence replaced by its value.
template <size_t count>
std::string filledText(std::string text,
                       const std::pair<const char*, std::string> (&fields)[count]) {
    for (const auto& [field, value] : fields) {
        const size_t at = text.find(field);
        if (at != std::string::npos) {
            text.replace(at, std::string(field).size(), value);
        }
    }
    return text;
}

// The words for a header of no pixels.
inline std::string noPixelsText(int64_t width, int64_t height) {
    const std::pair<const char*, std::string> fields[] = {
        {"{width}", std::to_string(width)},
        {"{height}", std::to_string(height)},
    };
    return filledText(imgfilterNoPixelsText, fields);
}

// The words for a picture past the pixel limit.
inline std::string pixelLimitText(const std::string& file, int64_t width, int64_t height,
                                  int64_t limit) {
    const std::pair<const char*, std::string> fields[] = {
        {"{file}", file},
        {"{width}", std::to_string(width)},
        {"{height}", std::to_string(height)},
        {"{pixels}", pixelCount(width, height)},
        {"{limit}", std::to_string(limit)},
    };
    return filledText(imgfilterPixelLimitText, fields);
}

// The count of a colour census in words; more than 256 is all a census
// tells apart beyond that.
inline std::string colourCountWords(int32_t colours) {
    if (colours > 256) {
        return "more than 256 colours";
    }
    return colours == 1 ? std::string("1 colour") : std::to_string(colours) + " colours";
}

// The words for `colours` colours that `depth` (1 to 8 bits) cannot hold,
// the depth named as the host's option names it (`depthOption` + depth,
// e.g. "--depth " or "depth=") and `instead` what the host offers.
inline std::string tooManyColoursText(int32_t colours, int32_t depth,
                                      const std::string& depthOption,
                                      const std::string& instead) {
    const int32_t holds = depth >= 1 && depth <= 8 ? 1 << depth : 0;
    const std::pair<const char*, std::string> fields[] = {
        {"{colours}", colourCountWords(colours)},
        {"{depth}", depthOption + std::to_string(depth)},
        {"{holds}", std::to_string(holds)},
        {"{instead}", instead},
    };
    return filledText(imgfilterTooManyColoursText, fields);
}

}  // namespace imgfilter::host

#endif
