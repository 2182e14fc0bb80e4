// The steps of a load that both reading profiles take: the request as
// read from the host's records, the resources of one call and the orders
// in which they are released, the bitmap's description and the callback's
// flags. Internal to the module.
#ifndef IMGFILTER_READER_LOAD_STEPS_H
#define IMGFILTER_READER_LOAD_STEPS_H

#include <cstdint>

#include "filter/records.h"
#include "reader/line_decoder.h"

namespace imgfilter::load {

// What the request says, read once from the host's records.
struct LoadRequest {
    const char* fileName;
    HostBitmap* bitmap;
    LineCallback lineCallback;
    uintptr_t userData;
    uint32_t readBufferSize;
    FltFileInfo* fileInfo;
};

// The file and its three buffers, for one call.
struct LoadResources {
    int32_t file = -1;
    uint8_t* readBuffer = nullptr;
    uint8_t* planeBuffer = nullptr;
    uint8_t* lineBuffer = nullptr;
};

// Tests the request, notes the bitmap's modeFlag, opens the file and moves
// it to its start. Returns fltOk with held.file open, or the result that
// ends the load with nothing held.
[[nodiscard]] int32_t openRequestedFile(const FltLoadRequest* rawRequest, LoadRequest& request,
                                        int32_t& modeFlagOnEntry, LoadResources& held);

// Bytes of each line buffer: 4 bytes a pixel of the wider of the file's
// and the bitmap's widths, and `spare` bytes more.
[[nodiscard]] int64_t lineBufferSize(const LoadRequest& request, int64_t spare);

// Obtains the read buffer and the two line buffers, in that order; false
// at the first that cannot be had, with the ones obtained in `held`.
[[nodiscard]] bool obtainBuffers(LoadResources& held, uint32_t readBufferSize, int64_t bufferSize);

// The release order after the buffers are held: the three buffers, then
// the file. Returns result. The original host's kernel sees this order on
// every way out once lines may have been read, and the exact profile keeps
// it; the complete profile takes the same.
int32_t releaseAll(const LoadResources& held, int32_t result);

// The release order while buffers are being obtained: the file first,
// then the buffers already obtained. Returns result. This is the order the
// original host's kernel sees when an allocation fails, the opposite of
// releaseAll's, so the two cannot be one; both profiles keep it.
int32_t releaseWhileObtaining(const LoadResources& held, int32_t result);

// Sets colorCount, palette, rowOrder and modeFlag of the host's bitmap
// for a palette of colorCount entries; a true-colour picture (no colours)
// gets no palette.
void describeBitmapWith(HostBitmap* bitmap, int32_t colorCount, int32_t modeFlagOnEntry,
                        const PaletteEntry* entries);

// Hands line `index` of `height` to the host's callback with its flags.
[[nodiscard]] int32_t callLineCallback(const LoadRequest& request, uint8_t* line, int32_t index,
                                       int32_t height);

// The load's result for a line that did not complete.
[[nodiscard]] int32_t resultOf(LineOutcome outcome);

}  // namespace imgfilter::load

#endif
