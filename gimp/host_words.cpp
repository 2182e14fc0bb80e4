#include "gimp/host_words.h"

#include <glib.h>

#include <array>

namespace imgfilter::gimp {

namespace {

// The texts are measured first, then written whole: the C API writes at
// most `size` bytes and returns the length of the whole text.
template <typename Write>
std::string measuredText(Write write) {
    std::string text(write(nullptr, 0), '\0');
    (void)write(text.data(), text.size() + 1);
    return text;
}

}  // namespace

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
    const int32_t reason = imghostLastKernelError();
    return reason != 0 ? text + ": " + g_strerror(reason) : text;
}

CompleteModule::CompleteModule() {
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
