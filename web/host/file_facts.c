/*
 * The page's facts wasm (imgfilter-facts.wasm): the scan every host shares
 * (host/facts/exact_gap.c, compiled in), so that the page names the
 * feature of a file that the exact module does not read with the very
 * code and words imgconv and the Python package use, without reading the
 * file a second time with the complete module.
 *
 * It imports nothing and takes no memory but its own static blocks: the
 * page copies the file piece by piece into the piece block, and reads the
 * words from the text block. One scan at a time, as the page's worker
 * makes them.
 */
#include <stdint.h>

#include "host/facts/exact_gap.h"

#define WEB_EXPORT(name) __attribute__((export_name(#name)))

enum { pieceBytes = 64 * 1024, textBytes = 512 };

static ImgfilterFileScan scan;
static uint8_t piece[pieceBytes];
static char text[textBytes];

WEB_EXPORT(pieceAddress)
uintptr_t pieceAddress(void) { return (uintptr_t)piece; }

WEB_EXPORT(pieceSize)
int32_t pieceSize(void) { return pieceBytes; }

WEB_EXPORT(textAddress)
uintptr_t textAddress(void) { return (uintptr_t)text; }

WEB_EXPORT(scanBegin)
void scanBegin(void) { imgfilterScanBegin(&scan); }

/* The next `count` bytes of the file, in the piece block. */
WEB_EXPORT(scanFeed)
void scanFeed(int32_t count) {
    if (count > 0) {
        imgfilterScanFeed(&scan, piece, count < pieceBytes ? (size_t)count : pieceBytes);
    }
}

WEB_EXPORT(scanEnd)
void scanEnd(void) { (void)imgfilterScanEnd(&scan); }

/* The length of a text written into the text block, which cuts it to
 * the block's size. */
static int32_t written(size_t length) {
    return (int32_t)(length < textBytes ? length : textBytes - 1);
}

/* The words for a gap into the text block; their length, 0 for none. */
static int32_t gapText(ImgfilterExactGap gap) {
    return written(imgfilterExactGapText(&scan.facts, gap, text, textBytes));
}

/* Why the ended scan's file made the exact module fail with `result` in
 * fltInfo or fltLoad (imgfilterExactInfoFailureGap, ...LoadFailureGap). */
WEB_EXPORT(exactInfoFailureText)
int32_t exactInfoFailureText(int32_t result) {
    return gapText(imgfilterExactInfoFailureGap(&scan.facts, result));
}

WEB_EXPORT(exactLoadFailureText)
int32_t exactLoadFailureText(int32_t result) {
    return gapText(imgfilterExactLoadFailureGap(&scan.facts, result));
}

/* The ended scan's file's header described into the text block, as
 * imgconv info names it ("plain 8-word header", "59-word XIMG header");
 * its length. */
WEB_EXPORT(headerText)
int32_t headerText(void) { return written(imgfilterHeaderText(&scan.facts, text, textBytes)); }
