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

// The words for a picture past the pixel limit.
inline std::string pixelLimitText(const std::string& file, int64_t width, int64_t height,
                                  int64_t limit) {
    std::string text = imgfilterPixelLimitText;
    const std::pair<const char*, std::string> fields[] = {
        {"{file}", file},
        {"{width}", std::to_string(width)},
        {"{height}", std::to_string(height)},
        {"{pixels}", pixelCount(width, height)},
        {"{limit}", std::to_string(limit)},
    };
    for (const auto& [field, value] : fields) {
        const size_t at = text.find(field);
        if (at != std::string::npos) {
            text.replace(at, std::string(field).size(), value);
        }
    }
    return text;
}

}  // namespace imgfilter::host

#endif
