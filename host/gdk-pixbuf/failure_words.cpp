/*
 * Turns module results and the loader's own failures into GErrors whose words leave out the file's
 * name. The shared texts insist on a name, so they are built with a marker character in its place,
 * which is then cut out or replaced.
 */
#include "host/gdk-pixbuf/failure_words.h"

#include <vector>

#include "host/messages/result_text.h"

namespace imgfilter::pixbuf {

namespace {

// Stands for the file's name in the shared texts, which all name it.
constexpr char nameMark[] = "\x1f";

// With the mark as M, "M: truncated" becomes "truncated" and "cannot read M" becomes "cannot read
// the file". The loop ends because the replacement holds no mark.
std::string withoutName(std::string text) {
    const std::string prefix = std::string(nameMark) + ": ";
    if (text.rfind(prefix, 0) == 0) {
        text.erase(0, prefix.size());
    }
    for (size_t at = text.find(nameMark); at != std::string::npos; at = text.find(nameMark)) {
        text.replace(at, 1, "the file");
    }
    return text;
}

GdkPixbufError errorCode(int32_t result) {
    return result == fltNoMemory ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                 : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
}

}  // namespace

std::string resultWords(ImgfilterOperation operation, int32_t result, int64_t line,
                        int64_t height) {
    // The first call, without a buffer, only measures; the second fills a buffer with one more
    // char for the terminating zero.
    const size_t length = imghostFailureText(operation, result, nameMark, line, height,
                                             imghostProfileComplete, nullptr, 0);
    std::vector<char> text(length + 1);
    imghostFailureText(operation, result, nameMark, line, height, imghostProfileComplete,
                       text.data(), text.size());
    return withoutName(text.data());
}

GError* loadFailure(const DecodeOutcome& outcome) {
    if (!outcome.moduleError.empty()) {
        return makeError(GDK_PIXBUF_ERROR_FAILED, outcome.moduleError);
    }
    const std::string words = resultWords(outcome.operation, outcome.result,
                                          int64_t{outcome.linesDelivered} + 1, outcome.height);
    return makeError(errorCode(outcome.result), words);
}

std::string pixelLimitWords(int64_t width, int64_t height) {
    return withoutName(host::pixelLimitText(nameMark, width, height, imgfilterDefaultMaxPixels));
}

GError* makeError(GdkPixbufError code, const std::string& text) {
    return g_error_new_literal(GDK_PIXBUF_ERROR, code, text.c_str());
}

}  // namespace imgfilter::pixbuf
