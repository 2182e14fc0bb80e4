#include "reader/file_description.h"

#include "filter/record_fields.h"
#include "imgformat/byte_order.h"
#include "imgformat/header.h"
#include "reader/stream_decoder.h"

namespace imgfilter {

namespace {

// The exact profile's header: its length from the low byte of headerWords
// and the pattern length, read where the first load holds them; the source
// then stands at line 0's first code. The planes are the depth FltFileInfo
// gives; the header's other words are not read. (Each library's objects
// use one of this and readWholeHeader, and compile the other away.)
[[maybe_unused]] int32_t readLeadingBytes(ByteSource& source, int32_t depth, HeaderFacts& facts) {
    if (source.available < loaderHeaderBytes) {
        return fltReadFailed;
    }
    const uint8_t* const bytes = source.readBuffer;
    facts.headerWords = bytes[headerOffset::headerWords + 1];
    facts.headerLength = headerLengthFromByte(bytes[headerOffset::headerWords + 1]);
    facts.patternLength = readBigEndian16(bytes + headerOffset::patternLength);
    if (source.readBufferSize <= facts.headerLength) {
        return fltBadFormat;  // the first code would lie outside the buffer
    }
    source.position = facts.headerLength;
    facts.planes = static_cast<uint16_t>(depth);
    facts.layout = PixelLayout::bitPlanes;
    facts.lineLayout = LineLayout::paddedPlanes;
    return fltOk;
}

// The whole header, taken through the source from byte 0 to the first code
// of line 0: what it says, and the palette it carries. fltReadFailed when
// the file ends inside it, fltBadFormat when it cannot be read.
[[maybe_unused]] int32_t readWholeHeader(ByteSource& source, FileHeader& header) {
    uint8_t head[variantBytes];
    if (!takeBytes(source, head, 16)) {
        return fltReadFailed;
    }
    if (!readHeaderFacts(head, 16, header.facts)) {
        return fltBadFormat;
    }
    // The variant bytes, or as many of them as the header holds.
    const uint32_t headLength =
        header.facts.headerLength < variantBytes ? header.facts.headerLength : variantBytes;
    uint32_t taken = 16;
    if (headLength > taken) {
        if (!takeBytes(source, head + taken, headLength - taken)) {
            return fltReadFailed;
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
    if (paletteEnd > taken) {
        const uint32_t from = facts.paletteOffset > taken ? facts.paletteOffset : taken;
        if (!skipBytes(source, from - taken) ||
            !takeBytes(source, header.palette + (from - facts.paletteOffset), paletteEnd - from)) {
            return fltReadFailed;
        }
        taken = paletteEnd;
    }
    return skipBytes(source, facts.headerLength - taken) ? fltOk : fltReadFailed;
}

// The header as the profile reads it.
template <ReadingProfile profile>
int32_t readHeader(ByteSource& source, int32_t depth, FileHeader& header) {
    if constexpr (profile.readsEveryHeader) {
        (void)depth;
        return readWholeHeader(source, header);
    } else {
        return readLeadingBytes(source, depth, header.facts);
    }
}

// The profile's rules over what the header says.
template <ReadingProfile profile>
void applyProfile(HeaderFacts& facts) {
    if (!profile.padsEveryPlaneRow && facts.lineLayout == LineLayout::paddedPlanes &&
        facts.planes == 4) {
        facts.lineLayout = LineLayout::packedPlanes;
    }
    facts.paletteSource = paletteSourceOf<profile>;
    facts.repeatsLines = profile.expandsVerticalReplication;
}

}  // namespace

template <ReadingProfile profile>
int32_t readFileDescription(ByteSource& source, const load::LoadRequest& request,
                            FileHeader& header) {
    const int32_t depth = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, bitsPerPixel);
    header.facts = HeaderFacts{};
    const int32_t result = readHeader<profile>(source, depth, header);
    if (result != fltOk) {
        return result;
    }
    HeaderFacts& facts = header.facts;
    applyProfile<profile>(facts);
    facts.width = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, width);
    facts.height = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, height);
    if (deliveredDepth(facts) != depth) {
        return fltBadFormat;  // FltFileInfo describes another file
    }
    if (codesOneStream(facts) && facts.patternLength > longestStreamPattern) {
        return fltBadFormat;  // a pattern too long to keep across lines
    }
    return fltOk;
}

template int32_t readFileDescription<builtProfile>(ByteSource&, const load::LoadRequest&,
                                                   FileHeader&);

}  // namespace imgfilter
