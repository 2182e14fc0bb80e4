// fltLoad as the complete profile reads files: the whole header from the
// file, its palette, bit planes a plane row at a time, true-colour lines,
// and lines that stand more than once.
#include <cstring>

#include "filter/record_fields.h"
#include "imgformat/extended_header.h"
#include "reader/byte_source.h"
#include "reader/file_palette.h"
#include "reader/line_decoder.h"
#include "reader/load_driver.h"
#include "reader/load_steps.h"
#include "reader/palette.h"
#include "reader/plane_merge.h"
#include "reader/stream_decoder.h"

namespace imgfilter {

namespace {

using load::callLineCallback;
using load::LoadRequest;
using load::LoadResources;
using load::releaseAll;
using load::releaseWhileObtaining;
using load::resultOf;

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
// at a time, a chunky true-colour line as a whole. A decoded line is at most
// 4 x (width + 15) bytes (32 planes), which the buffers hold; bufferSize
// fits 32 bits, so the lengths fit an int32.
struct LineCoding {
    int32_t width;
    int32_t height;
    int32_t rowLength;  // bytes of a plane row, or of a whole chunky line
    uint32_t rows;      // rows of a line
    uint32_t patternLength;
};

LineCoding lineCodingOf(const FltFileInfo* info, const HeaderFacts& facts) {
    const int32_t width = IMGFILTER_READ_FIELD(info, FltFileInfo, width);
    const bool chunky = isChunky(facts.layout);
    const int64_t w = width > 0 ? width : 0;
    return LineCoding{width, IMGFILTER_READ_FIELD(info, FltFileInfo, height),
                      static_cast<int32_t>(chunky ? paddedLineLength(facts, width) : (w + 7) / 8),
                      chunky ? 1u : bitPlaneCount(facts), facts.patternLength};
}

// Decodes the rows of one line into `decoded`; state.repeats tells how many
// times it stands.
LineOutcome decodeRows(ByteSource& source, uint8_t* decoded, const LineCoding& coding,
                       LineCodeState& state) {
    state.repeats = 1;
    const int64_t lineLength = static_cast<int64_t>(coding.rows) * coding.rowLength;
    return decodeLine<completeProfile>(source, decoded, static_cast<int32_t>(lineLength),
                                       coding.patternLength, state);
}

// The lines a decoded line stands for: its repeats, cut at the height.
int32_t linesOf(uint32_t repeats, int32_t index, int32_t height) {
    return repeats < static_cast<uint32_t>(height - index) ? static_cast<int32_t>(repeats)
                                                           : height - index;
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
        const int32_t lines = linesOf(state.repeats, index, coding.height);
        if (lines > 1) {
            std::memcpy(held.planeBuffer, held.lineBuffer, static_cast<size_t>(coding.rowLength));
        }
        for (int32_t n = 0; n < lines; ++n, ++index) {
            if (n > 0) {
                std::memcpy(held.lineBuffer, held.planeBuffer,
                            static_cast<size_t>(coding.rowLength));
            }
            const int32_t result = callLineCallback(request, held.lineBuffer, index, coding.height);
            if (result != fltOk) {
                return result;
            }
        }
    }
    return fltOk;
}

int32_t deliverMergedLines(const LoadRequest& request, ByteSource& source,
                           const LoadResources& held, const LineCoding& coding,
                           const HeaderFacts& facts, LineCodeState& state) {
    for (int32_t index = 0; index < coding.height;) {
        const LineOutcome outcome = decodeRows(source, held.planeBuffer, coding, state);
        if (outcome != LineOutcome::complete) {
            return resultOf(outcome);
        }
        const int32_t lines = linesOf(state.repeats, index, coding.height);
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

// The lines of a file coded as one stream, each decoded over the line
// above it (zeros above line 0), as the stream's records that keep bytes
// ask.
int32_t deliverStreamLines(const LoadRequest& request, ByteSource& source,
                           const LoadResources& held, const HeaderFacts& facts) {
    const int32_t width = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, width);
    const int32_t height = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, height);
    const auto lineLength = static_cast<int32_t>(paddedLineLength(facts, width));
    std::memset(held.planeBuffer, 0, static_cast<size_t>(lineLength));
    StreamState state;
    for (int32_t index = 0; index < height;) {
        state.repeats = 1;
        const LineOutcome outcome =
            decodeStreamLine(source, held.planeBuffer, lineLength, facts.patternLength, state);
        if (outcome != LineOutcome::complete) {
            return resultOf(outcome);
        }
        const int32_t lines = linesOf(state.repeats, index, height);
        for (int32_t n = 0; n < lines; ++n, ++index) {
            buildLine(held.planeBuffer, held.lineBuffer, width, facts);
            const int32_t result = callLineCallback(request, held.lineBuffer, index, height);
            if (result != fltOk) {
                return result;
            }
        }
    }
    return fltOk;
}

int32_t deliverRepeatedLines(const LoadRequest& request, ByteSource& source,
                             const LoadResources& held, const HeaderFacts& facts) {
    if (codesOneStream(facts)) {
        return deliverStreamLines(request, source, held, facts);
    }
    const LineCoding coding = lineCodingOf(request.fileInfo, facts);
    LineCodeState state;
    state.countUnit = runCountUnit(facts.layout);
    state.rowLength = coding.rowLength;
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
    const int64_t bufferSize = load::lineBufferSize(request, 64);

    if (!load::obtainBuffers(held, request.readBufferSize, bufferSize)) {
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
    if (codesOneStream(header.facts) && header.facts.patternLength > longestStreamPattern) {
        return releaseAll(held, fltBadFormat);  // a pattern too long to keep across lines
    }
    PaletteEntry paletteEntries[paletteCapacity] = {};
    load::describeBitmapWith(request.bitmap,
                             buildFilePalette(header.facts, header.palette, paletteEntries),
                             modeFlagOnEntry, paletteEntries);

    return releaseAll(held, deliverRepeatedLines(request, source, held, header.facts));
}

}  // namespace

template <>
int32_t loadFile<completeProfile>(const FltLoadRequest* rawRequest) {
    LoadRequest request{};
    int32_t modeFlagOnEntry = 0;
    LoadResources held;
    const int32_t opened = load::openRequestedFile(rawRequest, request, modeFlagOnEntry, held);
    if (opened != fltOk) {
        return opened;
    }
    return loadOpenFile(request, held, modeFlagOnEntry);
}

}  // namespace imgfilter
