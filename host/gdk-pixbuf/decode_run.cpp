/*
 * Takes one load from opening the module to closing it and gathers how it ended in a
 * DecodeOutcome. The info step comes first, and the line step starts only if the sink accepts the
 * description; both report to the same sink.
 */
#include "host/gdk-pixbuf/decode_run.h"

#include "host/gdk-pixbuf/stream_kernel.h"

namespace imgfilter::pixbuf {

namespace {

int32_t deliverLine(void* user, const ImghostPicture* picture, const uint8_t* line, int32_t index) {
    const bool goOn = static_cast<DecodeSink*>(user)->line(*picture, line, index);
    return goOn ? int32_t{fltOk} : int32_t{imghostStopped};
}

void loadLines(ImghostModule* module, const FltFileInfo& info, DecodeSink& sink,
               uint32_t readBufferSize, DecodeOutcome& outcome) {
    outcome.operation = imgfilterOperationLoad;
    outcome.height = info.height;
    outcome.result = imghostLoad(module, streamFileName, &info, readBufferSize, &deliverLine, &sink,
                                 nullptr, &outcome.linesDelivered);
}

}  // namespace

DecodeOutcome runDecode(ByteSupply& supply, DecodeSink& sink, uint32_t readBufferSize) {
    DecodeOutcome outcome;
    char error[512] = "";
    ImghostModule* module = imghostOpenModule(imghostProfileComplete, error, sizeof error);
    if (module == nullptr) {
        outcome.result = fltOpenFailed;
        outcome.moduleError = error;
        return outcome;
    }
    {
        // This block ends the kernel before the module is closed.
        StreamKernel kernel(supply);
        FltFileInfo info{};
        outcome.result = imghostInfo(module, streamFileName, &info);
        if (outcome.result == fltOk) {
            if (sink.described(info)) {
                loadLines(module, info, sink, readBufferSize, outcome);
            } else {
                outcome.result = imghostStopped;
            }
        }
    }
    imghostCloseModule(module);
    return outcome;
}

}  // namespace imgfilter::pixbuf
