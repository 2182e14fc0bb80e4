// One load of a file through the complete filter module, on the calling
// thread: fltInfo describes the file, fltLoad delivers its lines, each
// handed to a DecodeSink. The module reads the file through a StreamKernel
// over the bytes a ByteSupply gives.
#ifndef IMGFILTER_HOST_GDK_PIXBUF_DECODE_RUN_H
#define IMGFILTER_HOST_GDK_PIXBUF_DECODE_RUN_H

#include <cstdint>
#include <string>

#include "host/gdk-pixbuf/byte_supply.h"
#include "host/imgfilter_host.h"

namespace imgfilter::pixbuf {

// Receives what a load finds. Returning false from either call stops the
// load (the run then ends with imghostStopped).
class DecodeSink {
public:
    virtual ~DecodeSink() = default;
    virtual bool described(const FltFileInfo& info) = 0;
    virtual bool line(const ImghostPicture& picture, const uint8_t* bytes, int32_t index) = 0;
};

struct DecodeOutcome {
    ImgfilterOperation operation = imgfilterOperationInfo;  // the entry point that ended the run
    int32_t result = fltOk;
    int32_t linesDelivered = 0;
    int32_t height = 0;
    std::string moduleError;  // why the module could not be opened, else empty
};

DecodeOutcome runDecode(ByteSupply& supply, DecodeSink& sink, uint32_t readBufferSize);

}  // namespace imgfilter::pixbuf

#endif
