/*
 * Wraps the host library's C calls for the plug-in, as strings and as a module tied to an object's
 * life. Each text function gives measuredText a lambda that fills a buffer and returns the text's
 * full length, which the host reports even when the buffer was too small. A module that fails to
 * open leaves its reason behind instead of throwing.
 */
#include "gimp/host_words.h"

#include <glib.h>

#include <array>

#include "host/measured_text.h"

namespace imgfilter::gimp {

using host::measuredText;

std::string failureWords(ImgfilterOperation operation, int32_t result, const char* fileName,
                         int64_t line, int64_t height) {
    return measuredText([&](char* text, size_t size) {
        return imghostFailureText(operation, result, fileName, line, height, imghostProfileComplete,
                                  text, size);
    });
}

std::string noPixelsWords(int64_t width, int64_t height) {
    return measuredText([&](char* text, size_t size) {
        return imghostNoPixelsText(width, height, text, size);
    });
}

std::string pixelLimitWords(const char* fileName, int64_t width, int64_t height) {
    return measuredText([&](char* text, size_t size) {
        return imghostPixelLimitText(fileName, width, height, imghostDefaultMaxPixels(), text,
                                     size);
    });
}

std::string tooManyColoursWords(int32_t colours, int32_t depth) {
    static constexpr char instead[] = "export it at depth 24, or at depth 1 with dithering";
    return measuredText([&](char* text, size_t size) {
        return imghostTooManyColoursText(colours, depth, "depth ", instead, text, size);
    });
}

std::string withKernelReason(const std::string& text) {
    // Zero means no reason was recorded, and the text goes back unchanged.
    const int32_t reason = imghostLastKernelError();
    return reason != 0 ? text + ": " + g_strerror(reason) : text;
}

CompleteModule::CompleteModule() {
    // Starts zeroed and holds 511 characters and the ending zero; a longer reason is cut.
    std::array<char, 512> reason{};
    module_ = imghostOpenModule(imghostProfileComplete, reason.data(), reason.size());
    if (module_ == nullptr) {
        why_ = reason.data();
    }
}

CompleteModule::~CompleteModule() {
    if (module_ != nullptr) {
        imghostCloseModule(module_);
    }
}

}  // namespace imgfilter::gimp
