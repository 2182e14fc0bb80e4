// The host library's texts as std::string, and the complete module held
// for the length of one procedure.
//
// Every failure the plug-in reports is in imgconv's words, the file's name
// first ("scan.img: truncated: ends in line 3 of 10"): GIMP puts them after
// its own "Opening 'FILE' failed:" or "Exporting 'FILE' failed:".
#ifndef IMGFILTER_GIMP_HOST_WORDS_H
#define IMGFILTER_GIMP_HOST_WORDS_H

#include <cstdint>
#include <string>

#include "host/imgfilter_host.h"

namespace imgfilter::gimp {

// The words for a failed info, load or save of `fileName`; `line` is the
// 1-based line a load stopped in, `height` the picture's.
std::string failureWords(ImgfilterOperation operation, int32_t result, const char* fileName,
                         int64_t line = 0, int64_t height = 0);

// The words for a header of no pixels ("the image has no pixels (W x H)").
std::string noPixelsWords(int64_t width, int64_t height);

// The words for a picture past the pixel limit every host applies. GIMP
// has no way to raise it, so the words stop at the limit.
std::string pixelLimitWords(const char* fileName, int64_t width, int64_t height);

// The words for `depth` too small for `colours` colours, the depth named
// as the export dialog and the procedure's argument name it.
std::string tooManyColoursWords(int32_t colours, int32_t depth);

// Text with the reason the kernel gave for the thread's last failed
// service call, where it gave one ("cannot write x.img: No space left").
std::string withKernelReason(const std::string& text);

// The complete module, opened by the constructor and closed by the
// destructor; get() is null (with why() saying why) when it could not be
// opened.
class CompleteModule {
public:
    CompleteModule();
    ~CompleteModule();
    CompleteModule(const CompleteModule&) = delete;
    CompleteModule& operator=(const CompleteModule&) = delete;

    ImghostModule* get() const { return module_; }
    const std::string& why() const { return why_; }

private:
    ImghostModule* module_ = nullptr;
    std::string why_;
};

}  // namespace imgfilter::gimp

#endif
