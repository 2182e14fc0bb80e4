// The words for an errno value, safe to call from several threads at once
// (std::strerror may share one buffer between threads), and for a result of
// the module, from the table imgconv shares with the browser page.
#ifndef IMGFILTER_TOOLS_IMGCONV_ERROR_TEXT_H
#define IMGFILTER_TOOLS_IMGCONV_ERROR_TEXT_H

#include <cstdint>
#include <cstring>
#include <string>

#include "host/messages/result_texts.h"

namespace imgconv {

inline std::string errorText(int code) {
    char buffer[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return ::strerror_r(code, buffer, sizeof buffer);  // GNU: returns the text
#else
    return ::strerror_r(code, buffer, sizeof buffer) == 0 ? std::string(buffer)
                                                          : "error " + std::to_string(code);
#endif
}

// What fills the braces of a result text (host/messages/result_texts.h).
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

}  // namespace imgconv

#endif
