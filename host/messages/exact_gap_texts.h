/*
 * The words for what the exact module does not read as the complete one
 * does (host/facts/exact_gap.h finds it in a file), shared by imgconv, the
 * Python package and the page, so that a file the exact module fails on is
 * named the same in all of them. Each text follows "{file}: " and has
 * fields in braces that imgfilterExactGapText fills in:
 *
 *   {article}      "a" or "an", as the number after it is said
 *   {header}       the header's description (the header texts below)
 *   {headerWords}  the header's length in words
 *   {variant}      the variant's name (imgfilterHeaderVariantNames)
 *   {planes}       the plane count
 *   {version}      the header's version
 *
 * C, and read by host/facts/exact_gap.c alone, which the C API, imgconv
 * and the page's facts wasm (web/host/file_facts.c) all compile.
 */
#ifndef IMGFILTER_HOST_MESSAGES_EXACT_GAP_TEXTS_H
#define IMGFILTER_HOST_MESSAGES_EXACT_GAP_TEXTS_H

#include "host/facts/exact_gap.h"

typedef struct ImgfilterExactGapText {
    ImgfilterExactGap gap;
    const char* text;
} ImgfilterExactGapText;

static const ImgfilterExactGapText imgfilterExactGapTexts[] = {
    {imgfilterExactGapHeaderWords, "has {article} {header}, which the exact module does not read"},
    {imgfilterExactGapPlanes, "has {planes} planes; the exact module reads 1, 4 or 8"},
    {imgfilterExactGapVersion, "has version {version}; the exact module reads version 1"},
    {imgfilterExactGapNineWordTrueColour,
     "has a 9-word header that makes it true colour, which the exact module does not read"},
    {imgfilterExactGapPackedPlanes,
     "has 4 planes with a width that is not a multiple of 8; the exact module packs their bits"},
    {imgfilterExactGapVerticalReplication,
     "uses vertical replication, which the exact module does not expand"},
    {imgfilterExactGapRunPastLine,
     "has a run that reaches past its line, which the exact module refuses"},
    {imgfilterExactGapRunPastPlaneRow,
     "has a run that reaches past its plane row, which the exact module carries into the next "
     "row"},
};

/* A header variant's name, as imgconv info's JSON gives it and the longer
 * headers' descriptions say it; indexed by ImgfilterHeaderVariant
 * (host/facts/exact_gap.h). */
static const char* const imgfilterHeaderVariantNames[] = {
    "plain", "9-word", "XIMG", "STTT", "HyperPaint", "TIMG", "extended",
};

/* A header described, as imgconv info says it: the 8- and 9-word ones by
 * their own words, every longer one by its length and variant. */
static const char imgfilterPlainHeaderText[] = "plain 8-word header";
static const char imgfilterNineWordHeaderText[] = "9-word header";
static const char imgfilterNineWordTrueColourHeaderText[] = "9-word true-colour header";
static const char imgfilterLongerHeaderText[] = "{headerWords}-word {variant} header";

#endif
