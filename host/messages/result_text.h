// The words for a failed entry point, the fields of the shared table
// (result_texts.h) filled in, for C++ hosts.
#ifndef IMGFILTER_HOST_MESSAGES_RESULT_TEXT_H
#define IMGFILTER_HOST_MESSAGES_RESULT_TEXT_H

#include <cstdint>
#include <string>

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

}  // namespace imgfilter::host

#endif
