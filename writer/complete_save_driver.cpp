#include "writer/complete_save_driver.h"

#include <cstring>

#include "filter/record_fields.h"
#include "imgformat/checked_size.h"
#include "writer/line_writer.h"
#include "writer/save_frame.h"
#include "writer/saved_header.h"
#include "writer/saved_lines.h"
#include "writer/shortest_coding.h"

namespace imgfilter {

namespace {

// The pattern lengths a file may declare, in the order that wins a tie:
// for plane rows the shorter first; for chunky lines 3 (one pixel) first.
constexpr int32_t planePatternLengths[] = {1, 2, 4, 8};
constexpr int32_t chunkyPatternLengths[] = {3, 1, 2, 6};
constexpr int32_t patternCandidates = 4;
constexpr int32_t longestPlanePattern = 8;
constexpr int32_t longestChunkyPattern = 6;

// The pattern length is chosen on the first lines, held before anything is
// written: at most this many, and no more than lookAheadBytes of them, but
// always one.
constexpr int32_t mostLookAheadLines = 16;
constexpr int64_t lookAheadBytes = 128 * 1024;

bool writesSavedDepth(int32_t depth) { return isSavedDepth(depth); }

// What a save holds besides the output buffer, laid out in the working
// memory: the coding scratch, then `lineSlots` lines.
struct SavePlan {
    SavedLayout layout;
    HostPalette palette;
    const int32_t* patternLengths;
    int32_t lookAheadLines;
    int32_t lineSlots;
    uint32_t scratchBytes;
    uint32_t workBytes;
};

// The host's palette, checked: at 1 to 8 bits no more colours than pixel
// values (fltBadDepth, as for a depth the module does not write), and an
// address for the colours there are (fltBadFormat). True colour has none.
int32_t readPalette(const CheckedRequest& checked, HostPalette& palette) {
    palette = HostPalette{0, 0};
    const int32_t depth = checked.request.bitsPerPixel;
    if (depth == trueColourDepth) {
        return fltOk;
    }
    const HostBitmap* const bitmap = checked.request.bitmap;
    palette.count = IMGFILTER_READ_FIELD(bitmap, HostBitmap, colorCount);
    palette.address = IMGFILTER_READ_FIELD(bitmap, HostBitmap, palette);
    if (palette.count < 0 || palette.count > (1 << depth)) {
        return fltBadDepth;
    }
    return palette.count > 0 && palette.address == 0 ? fltBadFormat : fltOk;
}

// The plan of a checked request; workBytes 0 when the memory would not be
// a kernel size (it always is for sides up to 65535).
SavePlan planFor(const CheckedRequest& checked, const HostPalette& palette) {
    SavePlan plan{};
    plan.layout = savedLayoutOf(checked.request.bitsPerPixel, checked.width);
    plan.palette = palette;
    const bool chunky = plan.layout.depth == trueColourDepth;
    plan.patternLengths = chunky ? chunkyPatternLengths : planePatternLengths;
    const int64_t lineBytes = plan.layout.lineBytes;
    const int64_t fitting = lineBytes == 0 ? mostLookAheadLines : lookAheadBytes / lineBytes;
    const int64_t lines = fitting < 1 ? 1 : fitting > mostLookAheadLines ? mostLookAheadLines : fitting;
    plan.lookAheadLines = static_cast<int32_t>(lines < checked.height ? lines : checked.height);
    // One slot beside the line held for a run of repeats, always.
    plan.lineSlots = plan.lookAheadLines < 2 ? 2 : plan.lookAheadLines;
    plan.scratchBytes = CodingScratch::blockBytes(
        plan.layout.unitBytes, chunky ? longestChunkyPattern : longestPlanePattern);
    const int64_t work = int64_t{plan.scratchBytes} + plan.lineSlots * lineBytes;
    if (plan.scratchBytes != 0 && fitsKernelSize(work + outputBufferSize)) {
        plan.workBytes = static_cast<uint32_t>(work);
    }
    return plan;
}

// The candidate that codes the held lines shortest, lines equal to the one
// before not counted (they are likely to be replicated).
int32_t choosePatternLength(const SavePlan& plan, void* scratchBlock, const uint8_t* lines) {
    const SavedLayout& layout = plan.layout;
    int32_t chosen = plan.patternLengths[0];
    int64_t shortest = -1;
    for (int32_t c = 0; c < patternCandidates; ++c) {
        const int32_t patternLength = plan.patternLengths[c];
        CodingScratch scratch(scratchBlock, layout.unitBytes, patternLength);
        int64_t total = 0;
        for (int32_t n = 0; n < plan.lookAheadLines; ++n) {
            const uint8_t* const line = lines + static_cast<int64_t>(n) * layout.lineBytes;
            const bool repeat =
                n > 0 && std::memcmp(line, line - layout.lineBytes,
                                     static_cast<size_t>(layout.lineBytes)) == 0;
            total += repeat ? 0 : lineCodingLength(layout, scratch, line);
        }
        if (shortest < 0 || total < shortest) {
            shortest = total;
            chosen = patternLength;
        }
    }
    return chosen;
}

// Fetches the n-th row and makes it into the line at `line`.
int32_t fetchLine(const RowFetcher& rows, const SavedLayout& layout, int32_t n, uint8_t* line) {
    const int32_t fetched = rows.fetch(n);
    if (fetched == fltOk) {
        makeSavedLine(layout, rows.rowBuffer(), rows.polarity(), line);
    }
    return fetched;
}

// The look-ahead lines fetched and held, the pattern length chosen on
// them, the header, then every line through the line writer: the held
// ones first, then each further row into a slot other than the one the
// writer still holds.
int32_t codeSavedPicture(void* context, const RowFetcher& rows, OutputBuffer& output,
                         uint8_t* work, uint32_t /*workBytes*/) {
    const SavePlan& plan = *static_cast<const SavePlan*>(context);
    const SavedLayout& layout = plan.layout;
    uint8_t* const slots = work + plan.scratchBytes;
    auto slot = [&](int32_t i) { return slots + static_cast<int64_t>(i) * layout.lineBytes; };

    for (int32_t n = 0; n < plan.lookAheadLines; ++n) {
        const int32_t fetched = fetchLine(rows, layout, n, slot(n));
        if (fetched != fltOk) {
            return fetched;  // nothing is written
        }
    }
    const int32_t patternLength = choosePatternLength(plan, work, slots);
    output.advance(writePictureHeader(output.cursor(), layout, rows.height(), plan.palette,
                                      rows.polarity(), static_cast<uint16_t>(patternLength),
                                      IMGFILTER_READ_FIELD(rows.bitmap(), HostBitmap, resolution)));

    CodingScratch scratch(work, layout.unitBytes, patternLength);
    LineWriter writer(layout, scratch, output);
    for (int32_t n = 0; n < plan.lookAheadLines; ++n) {
        if (writer.take(slot(n)) == WriteOutcome::failed) {
            return fltWriteFailed;
        }
    }
    for (int32_t n = plan.lookAheadLines; n < rows.height(); ++n) {
        uint8_t* const line = writer.heldLine() == slot(0) ? slot(1) : slot(0);
        const int32_t fetched = fetchLine(rows, layout, n, line);
        if (fetched != fltOk) {
            return fetched;  // what is still in the buffer is not written
        }
        if (writer.take(line) == WriteOutcome::failed) {
            return fltWriteFailed;
        }
    }
    return writer.finish() == WriteOutcome::failed ? fltWriteFailed : fltOk;
}

}  // namespace

int32_t saveCompleteFile(FltSaveRequest* rawRequest) {
    // Requests the module cannot carry out are refused before any host
    // routine is called and before any file is created or emptied.
    const CheckedRequest checked = checkRequest(rawRequest, &writesSavedDepth);
    if (checked.refusal != fltOk) {
        return checked.refusal;
    }
    HostPalette palette{};
    const int32_t paletteRefusal = readPalette(checked, palette);
    if (paletteRefusal != fltOk) {
        return paletteRefusal;
    }
    SavePlan plan = planFor(checked, palette);
    if (plan.workBytes == 0) {
        return fltNoMemory;
    }
    return runSave(checked, rawRequest, plan.workBytes, &codeSavedPicture, &plan);
}

}  // namespace imgfilter
