#include "reader/load_driver.h"

#include <cstring>

#include "filter/record_fields.h"
#include "imgformat/checked_size.h"
#include "imgformat/extended_header.h"
#include "imgformat/header.h"
#include "imgformat/scanline_codes.h"
#include "reader/byte_source.h"
#include "reader/file_palette.h"
#include "reader/line_decoder.h"
#include "reader/palette.h"
#include "reader/plane_merge.h"

namespace imgfilter {

namespace {

// What the request says, read once from the host's records.
struct LoadRequest {
    const char* fileName;
    HostBitmap* bitmap;
    LineCallback lineCallback;
    uintptr_t userData;
    uint32_t readBufferSize;
    FltFileInfo* fileInfo;
};

LoadRequest readRequest(const FltLoadRequest* request) {
    return LoadRequest{IMGFILTER_READ_FIELD(request, FltLoadRequest, fileName),
                       IMGFILTER_READ_FIELD(request, FltLoadRequest, bitmap),
                       IMGFILTER_READ_FIELD(request, FltLoadRequest, lineCallback),
                       IMGFILTER_READ_FIELD(request, FltLoadRequest, userData),
                       IMGFILTER_READ_FIELD(request, FltLoadRequest, readBufferSize),
                       IMGFILTER_READ_FIELD(request, FltLoadRequest, fileInfo)};
}

bool isHostDepth(int32_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// The file, its three buffers and the input over them, for one call.
struct LoadResources {
    int32_t file = -1;
    uint8_t* readBuffer = nullptr;
    uint8_t* planeBuffer = nullptr;
    uint8_t* lineBuffer = nullptr;
};

// The release order after the buffers are held: the three buffers, then
// the file.
int32_t releaseAll(const LoadResources& held, int32_t result) {
    (void)kernelFree(held.readBuffer);
    (void)kernelFree(held.lineBuffer);
    (void)kernelFree(held.planeBuffer);
    (void)kernelCloseFile(held.file);
    return result;
}

// The release order while buffers are being obtained: the file first,
// then the buffers already obtained.
int32_t releaseWhileObtaining(const LoadResources& held, int32_t result) {
    (void)kernelCloseFile(held.file);
    if (held.readBuffer != nullptr) {
        (void)kernelFree(held.readBuffer);
    }
    if (held.planeBuffer != nullptr) {
        (void)kernelFree(held.planeBuffer);
    }
    return result;
}

uint8_t* obtainBuffer(int64_t size) {
    if (!fitsKernelSize(size)) {
        return nullptr;  // the kernel cannot be asked for it
    }
    return static_cast<uint8_t*>(kernelAlloc(static_cast<uint32_t>(size)));
}

// Obtains the read buffer and the two line buffers, in that order; false
// at the first that cannot be had, with the ones obtained in `held`.
bool obtainBuffers(LoadResources& held, uint32_t readBufferSize, int64_t bufferSize) {
    held.readBuffer = static_cast<uint8_t*>(kernelAlloc(readBufferSize));
    if (held.readBuffer == nullptr) {
        return false;
    }
    held.planeBuffer = obtainBuffer(bufferSize);
    if (held.planeBuffer == nullptr) {
        return false;
    }
    held.lineBuffer = obtainBuffer(bufferSize);
    return held.lineBuffer != nullptr;
}

// Bytes of each line buffer: 4 bytes a pixel of the wider of the file's
// and the bitmap's widths, and `spare` bytes more.
int64_t lineBufferSize(const LoadRequest& request, int64_t spare) {
    const int32_t fileWidth = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, width);
    const int32_t bitmapWidth = IMGFILTER_READ_FIELD(request.bitmap, HostBitmap, width);
    const int64_t widest = fileWidth > bitmapWidth ? fileWidth : bitmapWidth;
    return 4 * widest + spare;
}

// Sets colorCount, palette, rowOrder and modeFlag of the host's bitmap
// for a palette of colorCount entries; a true-colour picture (no colours)
// gets no palette.
void describeBitmapWith(HostBitmap* bitmap, int32_t colorCount, int32_t modeFlagOnEntry,
                        const PaletteEntry* entries) {
    IMGFILTER_WRITE_FIELD(bitmap, HostBitmap, colorCount, colorCount);
    IMGFILTER_WRITE_FIELD(bitmap, HostBitmap, palette,
                          colorCount > 0 ? kernelCreatePalette(entries, colorCount) : uintptr_t{0});
    IMGFILTER_WRITE_FIELD(bitmap, HostBitmap, rowOrder, 0);
    IMGFILTER_WRITE_FIELD(bitmap, HostBitmap, modeFlag,
                          modeFlagOnEntry == 0 || modeFlagOnEntry == 1 ? modeFlagOnEntry : 1);
}

// The exact profile's bitmap: the module's own palette of the depth.
void describeBitmap(HostBitmap* bitmap, int32_t depth, int32_t modeFlagOnEntry,
                    PaletteEntry* entries) {
    describeBitmapWith(bitmap, buildPalette(depth, entries), modeFlagOnEntry, entries);
}

int32_t lineFlags(int32_t index, int32_t height) {
    int32_t flags = fltLineFlagsEvery;
    if (index == 0) {
        flags |= fltLineFlagFirst;
    }
    if (index == height - 1) {
        flags |= fltLineFlagLast;
    }
    return flags;
}

int32_t resultOf(LineOutcome outcome) {
    return outcome == LineOutcome::overrun ? fltLineOverrun : fltReadFailed;
}

// Decodes, merges and delivers every line. Returns fltOk or the result
// that ends the load.
int32_t deliverLines(const LoadRequest& request, ByteSource& source, const LoadResources& held,
                     int32_t depth, int32_t lineLength, uint32_t patternLength) {
    const int32_t width = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, width);
    const int32_t height = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, height);
    uint8_t* decoded = depth == 1 ? held.lineBuffer : held.planeBuffer;
    LineCodeState state;
    for (int32_t index = 0; index < height; ++index) {
        const LineOutcome outcome =
            decodeLine<exactProfile>(source, decoded, lineLength, patternLength, state);
        if (outcome != LineOutcome::complete) {
            return resultOf(outcome);
        }
        if (depth == 4) {
            mergeFourPlanes(held.planeBuffer, held.lineBuffer, width);
        } else if (depth == 8) {
            mergeEightPlanes(held.planeBuffer, held.lineBuffer, width);
        }
        const int32_t result =
            request.lineCallback(request.fileInfo, request.bitmap, held.lineBuffer,
                                 lineFlags(index, height), index, 1, request.userData);
        if (result != fltOk) {
            return result;
        }
    }
    return fltOk;
}

// The complete profile's header, taken through the source from byte 0 to
// the first code of line 0: what it says, and the palette it carries.
struct FileHeader {
    HeaderFacts facts;
    uint8_t palette[longestHeaderPalette];
};

// Reads the header into `header`; false (with `result` set) when the file
// ends inside it or the complete profile cannot read it.
bool readFileHeader(ByteSource& source, FileHeader& header, int32_t& result) {
    uint8_t head[variantBytes];
    result = fltReadFailed;
    if (!takeBytes(source, head, 16)) {
        return false;
    }
    result = fltBadFormat;
    if (!readHeaderFacts(head, 16, header.facts)) {
        return false;
    }
    // The variant bytes, or as many of them as the header holds.
    const uint32_t headLength =
        header.facts.headerLength < variantBytes ? header.facts.headerLength : variantBytes;
    uint32_t taken = 16;
    if (headLength > taken) {
        result = fltReadFailed;
        if (!takeBytes(source, head + taken, headLength - taken)) {
            return false;
        }
        taken = headLength;
        (void)readHeaderFacts(head, taken, header.facts);
    }
    // The palette, when there is one, lies wholly inside the header; it may
    // begin among the variant bytes already taken. Everything else of the
    // header is passed over.
    const HeaderFacts& facts = header.facts;
    const uint32_t paletteEnd = facts.paletteOffset + headerPaletteBytes(facts);
    for (uint32_t offset = facts.paletteOffset; offset < taken && offset < paletteEnd; ++offset) {
        header.palette[offset - facts.paletteOffset] = head[offset];
    }
    result = fltReadFailed;
    if (paletteEnd > taken) {
        const uint32_t from = facts.paletteOffset > taken ? facts.paletteOffset : taken;
        if (!skipBytes(source, from - taken) ||
            !takeBytes(source, header.palette + (from - facts.paletteOffset), paletteEnd - from)) {
            return false;
        }
        taken = paletteEnd;
    }
    return skipBytes(source, facts.headerLength - taken);
}

// Rebuilds the delivered line from the decoded one: planes merged, true
// colour converted, one plane copied.
void buildLine(const uint8_t* decoded, uint8_t* line, int32_t width, const HeaderFacts& facts) {
    if (isTrueColour(facts.layout)) {
        convertTrueColour(decoded, line, width, facts.layout);
    } else {
        mergePaddedPlanes(decoded, line, width, facts.planes);
    }
}

// How the complete profile decodes a file's lines: bit planes a plane row
// at a time, a true-colour line as a whole. A decoded line is at most
// 4 x (width + 15) bytes (32 planes), which the buffers hold; bufferSize
// fits 32 bits, so the lengths fit an int32.
struct LineCoding {
    int32_t width;
    int32_t height;
    int32_t rowLength;  // bytes of a plane row, or of a whole true-colour line
    uint32_t rows;      // rows of a line
    uint32_t patternLength;
};

LineCoding lineCodingOf(const FltFileInfo* info, const HeaderFacts& facts) {
    const int32_t width = IMGFILTER_READ_FIELD(info, FltFileInfo, width);
    const bool trueColour = isTrueColour(facts.layout);
    const int64_t w = width > 0 ? width : 0;
    return LineCoding{width, IMGFILTER_READ_FIELD(info, FltFileInfo, height),
                      static_cast<int32_t>(trueColour ? paddedLineLength(facts, width) : (w + 7) / 8),
                      trueColour ? 1u : facts.planes, facts.patternLength};
}

// Decodes the rows of one line into `decoded`; state.repeats tells how many
// times it stands.
LineOutcome decodeRows(ByteSource& source, uint8_t* decoded, const LineCoding& coding,
                       LineCodeState& state) {
    state.repeats = 1;
    for (uint32_t row = 0; row < coding.rows; ++row) {
        const LineOutcome outcome =
            decodeLine<completeProfile>(source, decoded + row * static_cast<int64_t>(coding.rowLength),
                                        coding.rowLength, coding.patternLength, state);
        if (outcome != LineOutcome::complete) {
            return outcome;
        }
    }
    return LineOutcome::complete;
}

// The lines a decoded line stands for: its repeats, cut at the height.
int32_t linesOf(const LineCodeState& state, int32_t index, int32_t height) {
    return state.repeats < static_cast<uint32_t>(height - index) ? static_cast<int32_t>(state.repeats)
                                                                  : height - index;
}

int32_t callLineCallback(const LoadRequest& request, uint8_t* line, int32_t index, int32_t height) {
    return request.lineCallback(request.fileInfo, request.bitmap, line, lineFlags(index, height),
                                index, 1, request.userData);
}

// The complete profile's lines: each decoded line is handed over as often
// as its vertical replication asks, never past the image's height, and
// the line is rebuilt for every delivery so that a callback that writes
// into it changes nothing that follows. A one-plane line is decoded
// straight into the line buffer, as the exact profile does, and kept aside
// only when it stands more than once.
int32_t deliverOnePlaneLines(const LoadRequest& request, ByteSource& source,
                             const LoadResources& held, const LineCoding& coding,
                             LineCodeState& state) {
    for (int32_t index = 0; index < coding.height;) {
        const LineOutcome outcome = decodeRows(source, held.lineBuffer, coding, state);
        if (outcome != LineOutcome::complete) {
            return resultOf(outcome);
        }
        const int32_t lines = linesOf(state, index, coding.height);
        if (lines > 1) {
            std::memcpy(held.planeBuffer, held.lineBuffer, static_cast<size_t>(coding.rowLength));
        }
        for (int32_t n = 0; n < lines; ++n, ++index) {
            if (n > 0) {
                std::memcpy(held.lineBuffer, held.planeBuffer, static_cast<size_t>(coding.rowLength));
            }
            const int32_t result = callLineCallback(request, held.lineBuffer, index, coding.height);
            if (result != fltOk) {
                return result;
            }
        }
    }
    return fltOk;
}

int32_t deliverMergedLines(const LoadRequest& request, ByteSource& source, const LoadResources& held,
                           const LineCoding& coding, const HeaderFacts& facts, LineCodeState& state) {
    for (int32_t index = 0; index < coding.height;) {
        const LineOutcome outcome = decodeRows(source, held.planeBuffer, coding, state);
        if (outcome != LineOutcome::complete) {
            return resultOf(outcome);
        }
        const int32_t lines = linesOf(state, index, coding.height);
        for (int32_t n = 0; n < lines; ++n, ++index) {
            buildLine(held.planeBuffer, held.lineBuffer, coding.width, facts);
            const int32_t result = callLineCallback(request, held.lineBuffer, index, coding.height);
            if (result != fltOk) {
                return result;
            }
        }
    }
    return fltOk;
}

int32_t deliverRepeatedLines(const LoadRequest& request, ByteSource& source,
                             const LoadResources& held, const HeaderFacts& facts) {
    const LineCoding coding = lineCodingOf(request.fileInfo, facts);
    LineCodeState state;
    state.countUnit = runCountUnit(facts.layout);
    if (!isTrueColour(facts.layout) && facts.planes == 1) {
        return deliverOnePlaneLines(request, source, held, coding, state);
    }
    return deliverMergedLines(request, source, held, coding, facts, state);
}

// fltLoad as the complete profile reads files, once the request is tested
// and the file open: buffers first, then the header from the file, then
// the bitmap, then the lines.
int32_t loadOpenFile(const LoadRequest& request, LoadResources& held, int32_t modeFlagOnEntry) {
    const int32_t depth = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, bitsPerPixel);
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24) {
        (void)kernelCloseFile(held.file);
        return fltBadFormat;
    }
    // Room for a 32-plane line padded to whole 16-pixel groups.
    const int64_t bufferSize = lineBufferSize(request, 64);

    if (!obtainBuffers(held, request.readBufferSize, bufferSize)) {
        return releaseWhileObtaining(held, fltNoMemory);
    }

    ByteSource source{held.file, held.readBuffer, request.readBufferSize, 0, 0};
    source.noteLoad(kernelReadFile(held.file, held.readBuffer, request.readBufferSize));
    FileHeader header;
    int32_t result = fltOk;
    if (!readFileHeader(source, header, result)) {
        return releaseAll(held, result);
    }
    if (deliveredDepth(header.facts) != depth) {
        return releaseAll(held, fltBadFormat);  // FltFileInfo describes another file
    }
    PaletteEntry paletteEntries[paletteCapacity] = {};
    describeBitmapWith(request.bitmap, buildFilePalette(header.facts, header.palette, paletteEntries),
                       modeFlagOnEntry, paletteEntries);

    return releaseAll(held, deliverRepeatedLines(request, source, held, header.facts));
}

// The steps both profiles take first: the request tested, the bitmap's
// modeFlag noted, the file opened and moved to its start. Returns fltOk
// with held.file open, or the result that ends the load with nothing held.
int32_t openRequestedFile(const FltLoadRequest* rawRequest, LoadRequest& request,
                          int32_t& modeFlagOnEntry, LoadResources& held) {
    if (rawRequest == nullptr) {
        return fltBadFormat;
    }
    request = readRequest(rawRequest);
    if (request.bitmap == nullptr || request.fileInfo == nullptr ||
        request.lineCallback == nullptr) {
        return fltBadFormat;
    }
    modeFlagOnEntry = IMGFILTER_READ_FIELD(request.bitmap, HostBitmap, modeFlag);
    if (!isHostDepth(IMGFILTER_READ_FIELD(request.bitmap, HostBitmap, bitsPerPixel))) {
        return fltBadDepth;
    }
    if (IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, format) != fltFormatImg) {
        return fltBadFormat;
    }
    // The first load must at least hold the header bytes the loader takes.
    if (request.readBufferSize < loaderHeaderBytes) {
        return fltBadFormat;
    }
    held.file = kernelOpenFile(request.fileName, kernelOpenBinary, kernelPermissionRead);
    if (held.file < 0) {
        return fltOpenFailed;
    }
    (void)kernelSeekFile(held.file, 0, 0);
    return fltOk;
}

}  // namespace

template <>
int32_t loadFile<completeProfile>(const FltLoadRequest* rawRequest) {
    LoadRequest request{};
    int32_t modeFlagOnEntry = 0;
    LoadResources held;
    const int32_t opened = openRequestedFile(rawRequest, request, modeFlagOnEntry, held);
    if (opened != fltOk) {
        return opened;
    }
    return loadOpenFile(request, held, modeFlagOnEntry);
}

template <>
int32_t loadFile<exactProfile>(const FltLoadRequest* rawRequest) {
    LoadRequest request{};
    int32_t modeFlagOnEntry = 0;
    LoadResources held;
    PaletteEntry paletteEntries[paletteCapacity] = {};
    const int32_t opened = openRequestedFile(rawRequest, request, modeFlagOnEntry, held);
    if (opened != fltOk) {
        return opened;
    }

    const int32_t depth = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, bitsPerPixel);
    const int32_t fileWidth = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, width);
    const int64_t lineLength = decodedLineLength(depth, fileWidth);
    if (depth != 1 && depth != 4 && depth != 8) {
        (void)kernelCloseFile(held.file);
        return fltBadFormat;
    }

    describeBitmap(request.bitmap, depth, modeFlagOnEntry, paletteEntries);

    const int64_t bufferSize = lineBufferSize(request, 16);

    if (!obtainBuffers(held, request.readBufferSize, bufferSize)) {
        return releaseWhileObtaining(held, fltNoMemory);
    }

    ByteSource source{held.file, held.readBuffer, request.readBufferSize, 0, 0};
    source.noteLoad(kernelReadFile(held.file, held.readBuffer, request.readBufferSize));
    if (source.available < loaderHeaderBytes) {
        return releaseAll(held, fltReadFailed);
    }
    const uint32_t headerLength = headerLengthFromByte(held.readBuffer[headerOffset::headerWords + 1]);
    const uint32_t patternLength = (static_cast<uint32_t>(held.readBuffer[headerOffset::patternLength]) << 8) |
                                   held.readBuffer[headerOffset::patternLength + 1];
    if (request.readBufferSize <= headerLength) {
        return releaseAll(held, fltBadFormat);  // the first code would lie outside the buffer
    }
    source.position = headerLength;

    // bufferSize fits 32 bits here, so the line length, which never
    // exceeds it, fits an int32.
    const int32_t result = deliverLines(request, source, held, depth,
                                        static_cast<int32_t>(lineLength), patternLength);
    return releaseAll(held, result);
}

}  // namespace imgfilter
