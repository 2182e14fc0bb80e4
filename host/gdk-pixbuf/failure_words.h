// The GErrors the loader and the saver report, in imgconv's words. gdk-pixbuf
// puts the file's name in front where it knows it, so the words here leave
// it out ("truncated: ends in line 3 of 10").
#ifndef IMGFILTER_HOST_GDK_PIXBUF_FAILURE_WORDS_H
#define IMGFILTER_HOST_GDK_PIXBUF_FAILURE_WORDS_H

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>

#include "host/gdk-pixbuf/decode_run.h"

namespace imgfilter::pixbuf {

// The shared words for a module result, without the file's name.
std::string resultWords(ImgfilterOperation operation, int32_t result, int64_t line, int64_t height);

// The error of a load that failed in the module (not stopped by the loader).
GError* loadFailure(const DecodeOutcome& outcome);

// The shared words for a picture past the pixel limit every host applies
// (imgfilterDefaultMaxPixels), without the file's name. The loader has no
// way to raise the limit, so the words stop there.
std::string pixelLimitWords(int64_t width, int64_t height);

GError* makeError(GdkPixbufError code, const std::string& text);

}  // namespace imgfilter::pixbuf

#endif
