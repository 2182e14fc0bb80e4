/*
 * The words for a failed entry point, shared by imgconv and the browser
 * page so that a file fails with the same message in both: one text for
 * each operation and module result, with fields in braces that the host
 * fills in:
 *
 *   {file}         the file: the input of fltInfo and fltLoad, the output
 *                  of fltSave
 *   {line}         the line the load stopped in (1 for the first)
 *   {height}       the picture's height in lines
 *   {headerBytes}  the bytes of a header that the module's probe needs
 *                  (imgfilterProbeHeaderBytesExact or ...Complete, below)
 *   {result}       the result itself
 *
 * A result without a text of its own for the operation takes
 * imgfilterOtherResultText. A host may add what it knows besides (imgconv
 * adds the system's reason to "cannot open", "cannot create" and "cannot
 * write"), and says results of its own routines in its own words.
 *
 * C, so that web/tools/records_js.c can print the page's copy of the table
 * (records.js) from this very header.
 */
#ifndef IMGFILTER_HOST_MESSAGES_RESULT_TEXTS_H
#define IMGFILTER_HOST_MESSAGES_RESULT_TEXTS_H

#include <stdint.h>

#include "filter/records.h"

typedef enum ImgfilterOperation {
    imgfilterOperationInfo,
    imgfilterOperationLoad,
    imgfilterOperationSave
} ImgfilterOperation;

typedef struct ImgfilterResultText {
    ImgfilterOperation operation;
    int32_t result;
    const char* text;
} ImgfilterResultText;

static const ImgfilterResultText imgfilterResultTexts[] = {
    {imgfilterOperationInfo, fltReadFailed,
     "{file}: not an IMG file (fewer than the {headerBytes} bytes of a header)"},
    {imgfilterOperationInfo, fltBadFormat, "{file}: not an IMG file"},

    {imgfilterOperationLoad, fltReadFailed, "{file}: truncated: ends in line {line} of {height}"},
    {imgfilterOperationLoad, fltLineOverrun,
     "{file}: damaged: the codes of line {line} of {height} run past its end"},
    {imgfilterOperationLoad, fltNoMemory, "{file}: out of memory"},
    {imgfilterOperationLoad, fltOpenFailed, "cannot open {file}"},
    {imgfilterOperationLoad, fltBadFormat, "{file}: the filter module refused to load it"},
    {imgfilterOperationLoad, fltBadDepth, "{file}: the filter module refused the bitmap depth"},

    {imgfilterOperationSave, fltCreateFailed, "cannot create {file}"},
    {imgfilterOperationSave, fltWriteFailed, "cannot write {file}"},
    {imgfilterOperationSave, fltNoMemory, "{file}: out of memory"},
    {imgfilterOperationSave, fltBadDepth, "{file}: the filter module refused the depth"},
};

static const char imgfilterOtherResultText[] =
    "{file}: the filter module failed with result {result}";

/* The most pixels a host decodes unless its user raises the limit
 * (imgconv --max-pixels, Python's max_pixels=): 16384 x 16384, checked from
 * the header before any line is read, so that a file of a few bytes cannot
 * make a host spend gigabytes and minutes on a picture it never holds. The
 * format itself allows 65535 x 65535. A host that cannot raise its limit
 * says it in the same words. */
enum { imgfilterDefaultMaxPixels = 268435456 };

/* The words for a header of no pixels, which no host can show; a host
 * names the file before them as it names it in its other messages. */
static const char imgfilterNoPixelsText[] = "the image has no pixels ({width} x {height})";

/* The words for a picture past the limit; {width} and {height} are the
 * header's, {pixels} their product, {limit} the limit in force. A host
 * adds how its user raises the limit, where one can. */
static const char imgfilterPixelLimitText[] =
    "{file}: {width} x {height} is {pixels} pixels, more than the limit of {limit}";

/* The words for a picture whose colours a chosen depth cannot hold.
 * {colours} is "1 colour", "N colours" or "more than 256 colours"; {depth}
 * the depth as the host names its option ("--depth 4", "depth=4"),
 * {holds} the colours that depth holds, {instead} what the host offers in
 * its place ("write it with --depth 24, or --depth 1 --dither"). */
static const char imgfilterTooManyColoursText[] =
    "the picture has {colours}, more than {depth} holds ({holds}); reducing a photo to 16 or "
    "256 colours is another tool's job (pngquant, or netpbm's pnmquant), or {instead}";

/* The bytes fltInfo needs to read before it judges a header: the exact
 * module probes 20, the complete module files of 16 bytes or more. A
 * shorter file fails with fltReadFailed. */
enum { imgfilterProbeHeaderBytesExact = 20, imgfilterProbeHeaderBytesComplete = 16 };

#endif
