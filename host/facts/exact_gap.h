/*
 * What a host can tell of an IMG file apart from the module: the header as
 * the complete module takes it, a count of the codes' features that one
 * reader handles and another may not, and from those, why the exact module
 * fails on a file the complete module reads, or reads it otherwise. Every
 * host takes it from here: imgconv (info, and its failures with --exact),
 * the C API (imghostExactGaps, which the Python package calls) and the
 * page, whose facts wasm compiles this file (web/host/file_facts.c).
 *
 * The scan is fed the file's bytes in pieces of any size (a host reading
 * standard input keeps none of them), needs no memory but its state, and
 * decodes no pixel: it only measures the codes (the bytes each stands for
 * and takes up), with the lines laid out as the complete module lays them
 * out (imgformat/extended_header.h describes the variants): every plane
 * row of (width + 7) / 8 bytes on its own, or a chunky true-colour line of
 * whole 16-pixel groups, or (TIMG) all lines coded as one stream. A load
 * gives lines, not the codes that made them, so it could tell that the
 * complete module reads a file but neither that the file holds
 * replication records or runs past their rows, nor how many.
 *
 *     ImgfilterFileScan scan;
 *     imgfilterScanBegin(&scan);
 *     while (... a piece of the file ...) imgfilterScanFeed(&scan, piece, size);
 *     const ImgfilterFileFacts* facts = imgfilterScanEnd(&scan);
 *
 * C, so that the C API, the C++ hosts and the browser build compile the
 * very same code. (The module reads headers with its own code: it uses
 * nothing of the host.)
 */
#ifndef IMGFILTER_HOST_FACTS_EXACT_GAP_H
#define IMGFILTER_HOST_FACTS_EXACT_GAP_H

#include <stddef.h>
#include <stdint.h>

#include "filter/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The header's variants (imgformat/extended_header.h has the table), in
 * the order of imgfilterHeaderVariantNames. */
typedef enum ImgfilterHeaderVariant {
    imgfilterHeaderPlain,
    imgfilterHeaderNineWord,
    imgfilterHeaderXimg,
    imgfilterHeaderSttt,
    imgfilterHeaderHyperPaint,
    imgfilterHeaderTimg,
    imgfilterHeaderExtended
} ImgfilterHeaderVariant;

/* How a pixel is stored: bit planes (1 to 8), or true colour: 15 bit
 * planes, or chunky 16-bit, 24-bit (9-word headers: blue, green, red) and
 * 32-bit pixels. */
typedef enum ImgfilterPixelLayout {
    imgfilterLayoutBitPlanes,
    imgfilterLayoutBgr15Planes,
    imgfilterLayoutRgb16Big,
    imgfilterLayoutRgb24,
    imgfilterLayoutBgr24,
    imgfilterLayoutXrgb32
} ImgfilterPixelLayout;

/* What the exact module does not read as the complete one does, in the
 * order a file's gaps are listed: first what keeps its probe from taking
 * the header (the header's length, then the planes, then the version),
 * then what its load reads otherwise. Each has its words in
 * host/messages/exact_gap_texts.h. */
typedef enum ImgfilterExactGap {
    imgfilterExactGapNone = 0,
    imgfilterExactGapHeaderWords,
    imgfilterExactGapPlanes,
    imgfilterExactGapVersion,
    imgfilterExactGapNineWordTrueColour,
    imgfilterExactGapPackedPlanes,
    imgfilterExactGapVerticalReplication,
    imgfilterExactGapRunPastLine,
    imgfilterExactGapRunPastPlaneRow
} ImgfilterExactGap;

/* The most load gaps one file has: one of each. */
enum { imgfilterExactLoadGapsMost = 4 };

/* The bytes of a header that say which variant it is: the 8 standard
 * words, the 4-byte signature and the word after it. */
enum { imgfilterVariantBytes = 22 };

/* What the scan found. `readable` is 1 when the file has a header the
 * complete module reads (16 bytes at least, version 1 to 3, 8 words or
 * more, 1 to 8, 15, 16, 24 or 32 planes); without it only `head` and
 * `headBytes` say anything. */
typedef struct ImgfilterFileFacts {
    int readable;
    uint16_t version;
    uint16_t headerWords;
    uint16_t planes;
    uint16_t patternLength;
    uint16_t lineWidth;
    uint16_t lineCount;
    ImgfilterHeaderVariant variant;
    ImgfilterPixelLayout layout;
    /* The header's first bytes as the file has them (all of a shorter
     * header), for a host that reads more of them (imgconv's palette). */
    uint8_t head[imgfilterVariantBytes];
    uint32_t headBytes;
    /* `00 00 FF n` records, which make their line stand n times. */
    int64_t replicationRecords;
    /* Runs (solid, pattern or literal) that reach past the end of their
     * plane row, or of a chunky line; in a stream, runs go on. */
    int64_t runsPastTheirRow;
    /* 0 when the file holds codes for every line; else the line (counted
     * from 1, as the complete module delivers them) in which it ends. */
    int64_t endsInLine;
    /* 1 for true-colour lines that end with their last pixel, not padded
     * to whole 16-pixel groups: the complete module reads them so where
     * the grouped lines run out before the last one and these, no run
     * crossing their ends, end with the file. The other facts are then
     * those of these lines. */
    int ungroupedLines;
} ImgfilterFileFacts;

/* A scan under way: the facts so far, then where it stands, which only
 * exact_gap.c reads. The caller owns it; it holds no other memory. */
typedef struct ImgfilterFileScan {
    ImgfilterFileFacts facts;
    int phase;            /* header, codes, or done */
    uint64_t skip;        /* bytes to pass over before the next step */
    int afterSkip;        /* the step the skip ends in */
    int oneStream;        /* the lines are coded as one stream (TIMG) */
    int64_t rowLength;    /* bytes of a plane row, or of a chunky or stream-coded line */
    uint32_t rows;        /* rows a line */
    uint32_t countUnit;   /* bytes one unit of a run's count stands for */
    int64_t lines;        /* lines done, each as often as it stands */
    uint32_t row;         /* the row of the line under way */
    int64_t filled;       /* bytes of that row its codes have made */
    uint32_t repeats;     /* times the line under way stands */
    uint8_t code[4];      /* the code being read */
    uint32_t codeBytes;   /* bytes of it read */
    int64_t runBytes;     /* bytes the run being placed (in a stream: carried) stands for */
    int runLiteral;       /* they follow its code in the file */
    int64_t placing;      /* stream: the literal's bytes placed in this line */
    /* The same runs laid out in ungrouped true-colour lines, followed
     * where the width is no whole number of 16-pixel groups. */
    int64_t ungroupedLength;    /* bytes of such a line; 0 when not followed */
    int64_t ungroupedFilled;    /* bytes of the line under way */
    int64_t ungroupedDone;      /* lines done, each as often as it stands */
    uint32_t ungroupedRepeats;  /* times the line under way stands */
    int ungroupedBroken;        /* a run crossed a line's end, or a code followed the last line */
} ImgfilterFileScan;

/* Starts a scan of a file from its first byte. */
void imgfilterScanBegin(ImgfilterFileScan* scan);
/* Goes on with the next `count` bytes of the file. */
void imgfilterScanFeed(ImgfilterFileScan* scan, const uint8_t* bytes, size_t count);
/* Ends the scan at the end of the file and returns its facts (inside
 * `scan`); the file ends in a line when that line's codes are not all
 * there. Feeding after it changes nothing. */
const ImgfilterFileFacts* imgfilterScanEnd(ImgfilterFileScan* scan);

/* The variant's name, as imgconv info's JSON gives it: "plain", "9-word",
 * "XIMG", "STTT", "HyperPaint", "TIMG" or "extended". */
const char* imgfilterHeaderVariantName(ImgfilterHeaderVariant variant);

/* 1 when the pixels are delivered as red, green and blue. */
int imgfilterIsTrueColourLayout(ImgfilterPixelLayout layout);

/* What keeps the exact module's probe from taking a header the complete
 * module reads; None when it takes it (or the complete module does not). */
ImgfilterExactGap imgfilterExactHeaderGap(const ImgfilterFileFacts* facts);

/* What the exact module reads otherwise than the complete one in a file
 * whose header it takes, in the enum's order, into `gaps`; returns how
 * many (0 for a header the complete module does not read). */
size_t imgfilterExactLoadGaps(const ImgfilterFileFacts* facts,
                              ImgfilterExactGap gaps[imgfilterExactLoadGapsMost]);

/* The gap that made the exact module fail with `result`, or None where no
 * gap explains it. Of fltInfo: fltBadFormat is the header's gap. Of
 * fltLoad: fltReadFailed and fltLineOverrun are a load gap, but not in a
 * file that ends early whatever reads it (it is truncated); a layout the
 * exact module reads otherwise spoils every line and is named first, and
 * after it, an overrun is a run's doing. */
ImgfilterExactGap imgfilterExactInfoFailureGap(const ImgfilterFileFacts* facts, int32_t result);
ImgfilterExactGap imgfilterExactLoadFailureGap(const ImgfilterFileFacts* facts, int32_t result);

/* The words for `gap` in this file (host/messages/exact_gap_texts.h, the
 * fields filled in; empty for None), to follow "file: ". Writes at most
 * `size` bytes with the terminating zero (none when size is 0) and returns
 * the length of the whole text. */
size_t imgfilterExactGapText(const ImgfilterFileFacts* facts, ImgfilterExactGap gap, char* text,
                             size_t size);

/* The header described, e.g. "59-word XIMG header", "plain 8-word header",
 * written as imgfilterExactGapText writes. */
size_t imgfilterHeaderText(const ImgfilterFileFacts* facts, char* text, size_t size);

#ifdef __cplusplus
}
#endif

#endif
