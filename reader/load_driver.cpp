// fltLoad: one driver for every file, following the description that the
// front end (reader/file_description.h) makes of it.
#include "reader/load_driver.h"

#include <cstring>

#include "filter/record_fields.h"
#include "imgformat/extended_header.h"
#include "reader/byte_source.h"
#include "reader/file_description.h"
#include "reader/file_palette.h"
#include "reader/line_decoder.h"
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

// The lines of a file coded a line at a time, as the line decoder reads
// them under `rule`.
template <OverrunRule rule>
class RunLengthLines {
public:
    explicit RunLengthLines(const HeaderFacts& facts)
            : lineLength_(static_cast<int32_t>(decodedLineBytes(facts))),
              patternLength_(facts.patternLength) {
        state_.countUnit = runCountUnit(facts.layout);
        state_.rowLength = static_cast<int32_t>(codedRowBytes(facts));
    }

    LineOutcome decode(ByteSource& source, uint8_t* line) {
        state_.repeats = 1;
        return decodeLineUnder<rule>(source, line, lineLength_, patternLength_, state_);
    }

    [[nodiscard]] uint32_t repeats() const { return state_.repeats; }

private:
    int32_t lineLength_;
    uint32_t patternLength_;
    LineCodeState state_;
};

// The lines of a file coded as one stream, each decoded over the line
// above it as the stream's records that keep bytes ask; above line 0 lie
// zeros.
class StreamLines {
public:
    StreamLines(const HeaderFacts& facts, uint8_t* decoded)
            : lineLength_(static_cast<int32_t>(decodedLineBytes(facts))),
              patternLength_(facts.patternLength) {
        std::memset(decoded, 0, static_cast<size_t>(lineLength_));
    }

    LineOutcome decode(ByteSource& source, uint8_t* line) {
        state_.repeats = 1;
        return decodeStreamLine(source, line, lineLength_, patternLength_, state_);
    }

    [[nodiscard]] uint32_t repeats() const { return state_.repeats; }

private:
    int32_t lineLength_;
    uint32_t patternLength_;
    StreamState state_;
};

// Rebuilds the delivered line from the decoded one: planes merged, true
// colour converted.
void buildLine(const uint8_t* decoded, uint8_t* line, const HeaderFacts& facts) {
    if (facts.lineLayout == LineLayout::packedPlanes) {
        mergeFourPlanes(decoded, line, facts.width);
    } else if (isTrueColour(facts.layout)) {
        convertTrueColour(decoded, line, facts.width, facts.layout);
    } else {
        mergePaddedPlanes(decoded, line, facts.width, facts.planes);
    }
}

// The lines a decoded line stands for: its repeats, cut at the height.
int32_t linesOf(uint32_t repeats, int32_t index, int32_t height) {
    return repeats < static_cast<uint32_t>(height - index) ? static_cast<int32_t>(repeats)
                                                           : height - index;
}

// Decodes every line and hands it to the callback as many times as it
// stands, never past the height. The line is rebuilt for every delivery, so
// that a callback that writes into it changes nothing that follows. A line
// of one padded plane is decoded straight into the line buffer, and kept
// aside only when it stands more than once. Returns fltOk or the result
// that ends the load. What the loop asks of the description is held in
// locals: the callback could, for all the compiler knows, change it.
template <class Lines>
int32_t deliverLines(const LoadRequest& request, ByteSource& source, const LoadResources& held,
                     const HeaderFacts& facts, Lines& lines) {
    const int32_t height = facts.height;
    const bool repeatsLines = facts.repeatsLines;
    const bool inPlace = decodesDeliveredLine(facts);
    uint8_t* const decoded = inPlace ? held.lineBuffer : held.planeBuffer;
    const auto lineBytes = static_cast<size_t>(decodedLineBytes(facts));
    for (int32_t index = 0; index < height;) {
        const LineOutcome outcome = lines.decode(source, decoded);
        if (outcome != LineOutcome::complete) {
            return resultOf(outcome);
        }
        const int32_t count = repeatsLines ? linesOf(lines.repeats(), index, height) : 1;
        if (inPlace && count > 1) {
            std::memcpy(held.planeBuffer, held.lineBuffer, lineBytes);
        }
        for (int32_t n = 0; n < count; ++n, ++index) {
            if (!inPlace) {
                buildLine(held.planeBuffer, held.lineBuffer, facts);
            } else if (n > 0) {
                std::memcpy(held.lineBuffer, held.planeBuffer, lineBytes);
            }
            const int32_t result = callLineCallback(request, held.lineBuffer, index, height);
            if (result != fltOk) {
                return result;
            }
        }
    }
    return fltOk;
}

// Moves the source back to the first code of line 0: the file's start,
// then its header. False when the kernel cannot seek or the header is no
// longer there. (This and groupingIsOpen go unused in the exact profile's
// library, which never settles a grouping.)
[[maybe_unused]] bool rewindToLines(ByteSource& source, const HeaderFacts& facts) {
    return source.restart() && skipBytes(source, facts.headerLength);
}

// Decodes every line into `decoded` under `rule`, delivering none.
// Returns how the codes end: complete when every line is there.
template <OverrunRule rule>
LineOutcome decodeWithoutDelivering(ByteSource& source, uint8_t* decoded,
                                    const HeaderFacts& facts) {
    RunLengthLines<rule> lines(facts);
    for (int32_t index = 0; index < facts.height;) {
        const LineOutcome outcome = lines.decode(source, decoded);
        if (outcome != LineOutcome::complete) {
            return outcome;
        }
        index += facts.repeatsLines ? linesOf(lines.repeats(), index, facts.height) : 1;
    }
    return LineOutcome::complete;
}

// True for the files whose true-colour grouping a dry run settles: chunky
// lines coded a line at a time, of a width that is no whole number of
// 16-pixel groups (where it is, both readings are one).
[[maybe_unused]] bool groupingIsOpen(const HeaderFacts& facts) {
    return facts.lineLayout == LineLayout::chunky && facts.width % 16 != 0;
}

// Settles how the true-colour lines of `facts` are grouped, leaving the
// source at line 0's codes. The grouped reading stands unless it runs out
// of input before the last line and the ungrouped one completes every line
// with no run past its end and with the file's last byte: a grouped file
// cut short can end at a line end of the ungrouped reading by chance, but
// its runs, sized for the grouped lines, then cross the ungrouped ones. A
// file whose kernel cannot seek is read grouped, as it is. `rule` is the
// profile's rule for runs past a row. Returns fltOk, or fltReadFailed when
// the source cannot be put back after a dry run.
template <OverrunRule rule>
int32_t settleGrouping(ByteSource& source, uint8_t* decoded, HeaderFacts& facts) {
    if (!groupingIsOpen(facts) || !source.restart()) {
        return fltOk;
    }
    if (!skipBytes(source, facts.headerLength)) {
        return fltReadFailed;
    }
    if (decodeWithoutDelivering<rule>(source, decoded, facts) == LineOutcome::endOfInput) {
        HeaderFacts ungrouped = facts;
        ungrouped.lineLayout = LineLayout::chunkyUngrouped;
        if (!rewindToLines(source, facts)) {
            return fltReadFailed;
        }
        if (decodeWithoutDelivering<OverrunRule::fail>(source, decoded, ungrouped) ==
                LineOutcome::complete &&
            source.atEnd()) {
            facts = ungrouped;
        }
    }
    return rewindToLines(source, facts) ? fltOk : fltReadFailed;
}

// The grouping settled where the profile asks for it.
template <ReadingProfile profile>
int32_t settleTrueColourGrouping(ByteSource& source, uint8_t* decoded, HeaderFacts& facts) {
    if constexpr (profile.findsUngroupedTrueColour) {
        return settleGrouping<overrunRuleOf(profile)>(source, decoded, facts);
    } else {
        (void)source, (void)decoded, (void)facts;
        return fltOk;
    }
}

template <ReadingProfile profile>
int32_t deliverFileLines(const LoadRequest& request, ByteSource& source, const LoadResources& held,
                         const HeaderFacts& facts) {
    if (codesOneStream(facts)) {
        StreamLines lines(facts, held.planeBuffer);
        return deliverLines(request, source, held, facts, lines);
    }
    RunLengthLines<overrunRuleOf(profile)> lines(facts);
    return deliverLines(request, source, held, facts, lines);
}

// The load once the request is tested and the file open: the bitmap with
// the module's palette, the buffers, the file's description, the bitmap
// with the file's palette, then the lines. Kernel calls come in this order
// on every way out.
template <ReadingProfile profile>
int32_t loadOpenFile(const LoadRequest& request, LoadResources& held, int32_t modeFlagOnEntry) {
    const int32_t depth = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, bitsPerPixel);
    if (!deliversDepth<profile>(depth)) {
        (void)kernelCloseFile(held.file);
        return fltBadFormat;
    }
    constexpr bool paletteFromTables = paletteSourceOf<profile> == PaletteSource::moduleTables;
    PaletteEntry paletteEntries[paletteCapacity] = {};
    if (paletteFromTables) {
        load::describeBitmapWith(request.bitmap, buildPalette(depth, paletteEntries),
                                 modeFlagOnEntry, paletteEntries);
    }

    if (!load::obtainBuffers(held, request.readBufferSize,
                             load::lineBufferSize(request, lineBufferSpare<profile>))) {
        return releaseWhileObtaining(held, fltNoMemory);
    }
    ByteSource source{held.file, held.readBuffer, request.readBufferSize, 0, 0};
    source.noteLoad(kernelReadFile(held.file, held.readBuffer, request.readBufferSize));
    FileHeader header;
    const int32_t described = readFileDescription<profile>(source, request, header);
    if (described != fltOk) {
        return releaseAll(held, described);
    }
    if (!paletteFromTables) {
        load::describeBitmapWith(request.bitmap,
                                 buildFilePalette(header.facts, header.palette, paletteEntries),
                                 modeFlagOnEntry, paletteEntries);
    }
    const int32_t settled =
        settleTrueColourGrouping<profile>(source, held.planeBuffer, header.facts);
    if (settled != fltOk) {
        return releaseAll(held, settled);
    }
    return releaseAll(held, deliverFileLines<profile>(request, source, held, header.facts));
}

}  // namespace

template <ReadingProfile profile>
int32_t loadFile(const FltLoadRequest* rawRequest) {
    LoadRequest request{};
    int32_t modeFlagOnEntry = 0;
    LoadResources held;
    const int32_t opened = load::openRequestedFile(rawRequest, request, modeFlagOnEntry, held);
    if (opened != fltOk) {
        return opened;
    }
    return loadOpenFile<profile>(request, held, modeFlagOnEntry);
}

template int32_t loadFile<builtProfile>(const FltLoadRequest* request);

}  // namespace imgfilter
