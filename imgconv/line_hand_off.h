// A writer run on a thread of its own: the decoding thread copies each
// line into a batch and goes on decoding while the writer turns the batch
// before into output bytes and writes them. Two batches of about 256 KiB
// are held, whatever the picture's height. Only large pictures of 4 and 8
// bits a pixel are handed off; the others are written on the decoding
// thread.
#ifndef IMGFILTER_IMGCONV_LINE_HAND_OFF_H
#define IMGFILTER_IMGCONV_LINE_HAND_OFF_H

#include <memory>

#include "imgconv/image_sinks.h"

namespace imgconv {

// `sink` behind a hand-off. A failure of the writer is reported by the
// writeLine or finish call after it, with the writer's words; the lines
// handed over after it are not written.
std::unique_ptr<ImageSink> handedOffSink(std::unique_ptr<ImageSink> sink);

}  // namespace imgconv

#endif
