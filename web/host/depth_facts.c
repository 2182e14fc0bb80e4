/*
 * The depth rule every host follows to save a picture without loss
 * (host/facts/depth_rule.h, compiled in), as exports of the page's facts
 * wasm (imgfilter-facts.wasm, beside web/host/file_facts.c): the census of
 * a picture's colours, the depth that holds them, the palette in the
 * rule's order, and the saved rows at a depth. The page makes one call a
 * row, never one a pixel: it copies a row of pixels into the pixel block
 * and reads a saved row from the row block.
 *
 * No memory but static blocks, each large enough for the widest row an
 * IMG file holds, so nothing is allocated and nothing needs releasing. One
 * census at a time, as the page's worker makes them.
 */
#include <stdint.h>

#include "host/facts/depth_rule.h"

#define WEB_EXPORT(name) __attribute__((export_name(#name)))

/* The widest row: 65535 pixels of 4 samples in, 3 bytes a pixel out. */
enum {
    widestRow = 65535,
    pixelBlockBytes = widestRow * 4,
    rowBlockBytes = widestRow * 3,
};

static ImgfilterCensus census;
static uint8_t pixels[pixelBlockBytes];
static uint8_t row[rowBlockBytes];
static PaletteEntry palette[imgfilterMostPaletteColours];

WEB_EXPORT(depthPixelsAddress)
uintptr_t depthPixelsAddress(void) { return (uintptr_t)pixels; }

WEB_EXPORT(depthRowAddress)
uintptr_t depthRowAddress(void) { return (uintptr_t)row; }

WEB_EXPORT(depthPaletteAddress)
uintptr_t depthPaletteAddress(void) { return (uintptr_t)palette; }

WEB_EXPORT(widestDepthRow)
int32_t widestDepthRow(void) { return widestRow; }

/* 1 when a row of `width` pixels of `channels` samples fits the blocks. */
static int fitsBlocks(int32_t channels, int32_t width) {
    return channels >= 1 && channels <= 4 && width >= 0 && width <= widestRow;
}

WEB_EXPORT(savedRowBytes)
int32_t savedRowBytes(int32_t depth, int32_t width) {
    return (int32_t)imgfilterSavedRowBytes(depth, width);
}

WEB_EXPORT(paletteDepth)
int32_t paletteDepth(int32_t entries) { return imgfilterPaletteDepth(entries); }

WEB_EXPORT(depthHolds)
int32_t depthHolds(int32_t depth, int32_t colours) { return imgfilterDepthHolds(depth, colours); }

WEB_EXPORT(censusStart)
void censusStart(void) { imgfilterCensusStart(&census); }

/* Counts the row of `width` pixels in the pixel block; 0 once there were
 * more than 256 colours, or for a row that does not fit. */
WEB_EXPORT(censusAddRow)
int32_t censusAddRow(int32_t channels, int32_t width) {
    return fitsBlocks(channels, width) && imgfilterCensusAddRow(&census, pixels, channels, width);
}

/* The colours counted: up to 256, then imgfilterCensusTooMany. */
WEB_EXPORT(censusCount)
int32_t censusCount(void) { return census.count; }

WEB_EXPORT(censusDepth)
int32_t censusDepth(void) { return imgfilterCensusDepth(&census); }

/* The palette for `depth` into the palette block; its entries, 0 when the
 * depth cannot hold the colours. */
WEB_EXPORT(censusPalette)
int32_t censusPalette(int32_t depth) { return imgfilterCensusPalette(&census, depth, palette); }

/* The saved row at `depth` of the row of pixels in the pixel block, into
 * the row block; 1, or 0 (a colour the palette lacks, a row that does not
 * fit). */
WEB_EXPORT(censusRow)
int32_t censusRow(int32_t channels, int32_t width, int32_t depth) {
    return fitsBlocks(channels, width) &&
           imgfilterCensusRow(&census, pixels, channels, width, depth, row);
}

/* `width` pixel values (one byte each in the pixel block, each below
 * 2^depth) packed at `depth` 1, 2, 4 or 8 into the row block; 1, or 0 for
 * another depth, a wider row or a value past the depth. */
WEB_EXPORT(packValues)
int32_t packValues(int32_t width, int32_t depth) {
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8) {
        return 0;
    }
    if (width < 0 || width > widestRow) {
        return 0;
    }
    for (int32_t x = 0; x < width; ++x) {
        if (pixels[x] >> depth != 0) {
            return 0;
        }
    }
    memset(row, 0, (size_t)imgfilterSavedRowBytes(depth, width));
    for (int32_t x = 0; x < width; ++x) {
        imgfilterPackValue(row, x, depth, pixels[x]);
    }
    return 1;
}
