/*
 * The host library's C API (libimgfilter-host): everything a host needs to
 * read and write IMG files through the filter module, for hosts in C and
 * for bindings from other languages (a desktop loader, Python's ctypes).
 *
 * A host opens a module (the complete or the exact one installed beside
 * this library, or one of its own), asks it to describe a file, and loads
 * the file line by line or saves a picture row by row.
 *
 * Where the files come from: the ...With calls name it, a memory kernel of
 * this API (bytes the host hands over) or null for the system's files,
 * whatever kernel a surrounding call or the host has installed on the
 * thread; they install it for the length of the call only. The calls
 * without With use the kernel the host installed on the calling thread
 * through imgkernelInstall (host/kernel/imgkernel.h), and the system's
 * files when it installed none.
 *
 * Every call that can fail returns the module's result code (fltOk, 1, on
 * success; filter/records.h), imghostStopped when a host function stopped
 * it, or imghostBadSize for sizes no IMG file holds; imghostFailureText
 * gives the words for a failure.
 */
#ifndef IMGFILTER_HOST_IMGFILTER_HOST_H
#define IMGFILTER_HOST_IMGFILTER_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "filter/records.h"
#include "host/facts/depth_rule.h"
#include "host/facts/exact_gap.h"
#include "host/facts/ink_rule.h"
#include "host/facts/line_bytes.h"
#include "host/messages/result_texts.h"

#if defined(IMGFILTER_HOST_BUILDING) && defined(__GNUC__) && !defined(_WIN32)
#define IMGHOST_API __attribute__((visibility("default")))
#else
#define IMGHOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    imghostStopped = -1000,
    /* A width or height below 0 or above 65535: the call was not made. */
    imghostBadSize = -1001
};

/* The most width or height a header holds. */
enum { imghostMaxSide = 65535 };

typedef enum ImghostProfile { imghostProfileComplete = 0, imghostProfileExact = 1 } ImghostProfile;

typedef struct ImghostModule ImghostModule;

/* A memory kernel: files held as bytes, for the ...With calls (below). */
typedef struct ImghostMemoryKernel ImghostMemoryKernel;

/* Opens the module installed beside the host library for a profile, or the
 * module at `path`. Returns null with the reason in `error` (which may be
 * null) on failure. */
IMGHOST_API ImghostModule* imghostOpenModule(ImghostProfile profile, char* error, size_t errorSize);
IMGHOST_API ImghostModule* imghostOpenModuleAt(const char* path, char* error, size_t errorSize);
IMGHOST_API void imghostCloseModule(ImghostModule* module);
/* 1 when the module can save (has fltSave). */
IMGHOST_API int imghostCanSave(const ImghostModule* module);

/* fltInfo of a file: fills `info`. */
IMGHOST_API int32_t imghostInfo(ImghostModule* module, const char* fileName, FltFileInfo* info);
IMGHOST_API int32_t imghostInfoWith(ImghostModule* module, ImghostMemoryKernel* files,
                                    const char* fileName, FltFileInfo* info);

/* A picture as the load delivers it. */
typedef struct ImghostPicture {
    int32_t width;
    int32_t height;
    int32_t depth;       /* bits per pixel of a line: 1, 4, 8 or 24 */
    int32_t lineBytes;   /* bytes of one line */
    int32_t xResolution; /* dots per inch, 0 when the file does not say */
    int32_t yResolution;
    int32_t colourCount; /* entries of `palette` in use; 0 for true colour */
    PaletteEntry palette[256];
} ImghostPicture;

/* Called for every line; returns fltOk (1) to go on, anything else stops
 * the load with that result. `picture` is complete from the first line. */
typedef int32_t (*ImghostLineFunction)(void* user, const ImghostPicture* picture,
                                       const uint8_t* line, int32_t index);

/* fltLoad of a file fltInfo described (`info`, whose width and height must
 * lie in 0 to imghostMaxSide), in loads of readBufferSize bytes (0: 64
 * KiB). Fills `picture` (may be null) and the count of lines delivered (may
 * be null), also on failure. */
IMGHOST_API int32_t imghostLoad(ImghostModule* module, const char* fileName,
                                const FltFileInfo* info, uint32_t readBufferSize,
                                ImghostLineFunction onLine, void* user, ImghostPicture* picture,
                                int32_t* linesDelivered);
IMGHOST_API int32_t imghostLoadWith(ImghostModule* module, ImghostMemoryKernel* files,
                                    const char* fileName, const FltFileInfo* info,
                                    uint32_t readBufferSize, ImghostLineFunction onLine,
                                    void* user, ImghostPicture* picture,
                                    int32_t* linesDelivered);

/* The most bytes of lines imghostLoadStrips gathers into a strip unless
 * asked for another size: few enough to stay in the processor's cache from
 * the module's writing them to the host's taking them, enough that a call
 * a strip costs next to nothing. */
enum { imghostDefaultStripBytes = 256 * 1024 };

/* Called with `count` (1 or more) lines that follow each other, the first
 * of them line `first`, each `lineBytes` bytes, laid one after the other
 * from `lines`, which holds them for the length of the call only. Returns
 * fltOk to go on; anything else stops the load with that result. */
typedef int32_t (*ImghostStripFunction)(void* user, const ImghostPicture* picture,
                                        const uint8_t* lines, int32_t lineBytes, int32_t first,
                                        int32_t count);

/* fltLoad as imghostLoadWith, the lines handed over a strip at a time, so
 * that a binding makes one call a strip rather than one a line: they are
 * gathered into a strip of stripBytes (0: imghostDefaultStripBytes), at
 * least one line and at most the picture's height, allocated when the
 * first line arrives (fltNoMemory when it cannot be), and the strip goes
 * to onStrip when the next line finds it full or not following its last,
 * and once more when the load ends, failed ones included. Every line
 * counted in linesDelivered reaches onStrip once; a line that finds
 * onStrip stopping the load is not counted.
 *
 * With pixelBytes null the lines are as the module delivers them
 * (picture->lineBytes). Otherwise each pixel of a 1, 4 or 8-bit line
 * becomes one byte, pixelBytes[its value] (2^depth entries), so that a
 * host whose pictures hold a byte a pixel copies lines rather than unpack
 * them; true-colour lines stay as delivered. */
IMGHOST_API int32_t imghostLoadStrips(ImghostModule* module, ImghostMemoryKernel* files,
                                      const char* fileName, const FltFileInfo* info,
                                      uint32_t readBufferSize, size_t stripBytes,
                                      const uint8_t* pixelBytes, ImghostStripFunction onStrip,
                                      void* user, ImghostPicture* picture,
                                      int32_t* linesDelivered);

/* Fills the imghostSavedRowBytes(depth, width) bytes of row `index` (at 1
 * bit, (width + 7) / 8 bytes, set bits are ink) and returns fltOk, or
 * another value that stops the save. */
typedef int32_t (*ImghostRowFunction)(void* user, uint8_t* row, int32_t index);

/* fltSave of a 1-bit picture of width x height (each 0 to imghostMaxSide,
 * else imghostBadSize before anything is written) at dotsPerInch. */
IMGHOST_API int32_t imghostSave(ImghostModule* module, const char* fileName, int32_t width,
                                int32_t height, int32_t dotsPerInch, ImghostRowFunction fetchRow,
                                void* user);
IMGHOST_API int32_t imghostSaveWith(ImghostModule* module, ImghostMemoryKernel* files,
                                    const char* fileName, int32_t width, int32_t height,
                                    int32_t dotsPerInch, ImghostRowFunction fetchRow, void* user);

/* ---- saving at other depths (host/facts/depth_rule.h) ---- */

/* A picture to save: its depth (1, 2, 4, 8 or 24) and, for 1 to 8, the
 * colour of each pixel value (colourCount 0 to 2^depth entries; null with 0).
 * Pixel values without an entry are black, but 1 bit without colours is
 * the plain file (set bits black ink). At 24 the colours are not read. */
typedef struct ImghostSaveFormat {
    int32_t depth;
    const PaletteEntry* colours;
    int32_t colourCount;
} ImghostSaveFormat;

/* Bytes of one row fetchRow fills at `depth` for `width` (-1 for other
 * depths or widths outside 0..imghostMaxSide). */
IMGHOST_API int64_t imghostSavedRowBytes(int32_t depth, int64_t width);

/* fltSave at format->depth with its colours (format null: 1 bit, no
 * colours, as imghostSave); files: a memory kernel or null for the
 * system's files, as the other ...With calls. Refused before the module:
 * sides outside 0 to imghostMaxSide (imghostBadSize), and a depth not in
 * {1, 2, 4, 8, 24} or a colourCount outside 0 to 2^depth or above 0 with
 * null colours (fltBadDepth). At depth 1 the module writes the plain
 * header unless the colours are other than white (value 0) and black (1). */
IMGHOST_API int32_t imghostSaveFormatted(ImghostModule* module, ImghostMemoryKernel* files,
    const char* fileName, int32_t width, int32_t height, int32_t dotsPerInch,
    const ImghostSaveFormat* format, ImghostRowFunction fetchRow, void* user);

/* The depth rule every host follows to save a picture without loss
 * (host/facts/depth_rule.h). A census (ImgfilterCensus, a fixed-size
 * struct the host owns: imghostCensusSize bytes for a binding) counts the
 * colours of a picture row by row, rows of `channels` 8-bit samples (1
 * grey, 2 grey and alpha, 3 red, green and blue, 4 with alpha; alpha laid
 * over white paper), up to 256 and then "more" (imghostCensusCount 257).
 * imghostCensusDepth is the smallest depth that holds them; the palette
 * for a depth (room for 256 entries) lightest first, white and black
 * alone as 0 white, 1 black, greys at 8 planes as the identity ramp;
 * imghostCensusRow fills a row for the save at that depth from the same
 * samples (24: red, green, blue; the census may then be null). A picture
 * with a palette of its own keeps it in its order: imghostPaletteDepth of
 * its highest pixel value + 1 is its depth, and imghostPackValues packs
 * its values. Each returns 1 (or the count, the depth) on success, 0 for
 * arguments out of range. */
IMGHOST_API size_t imghostCensusSize(void);
IMGHOST_API void imghostCensusStart(ImgfilterCensus* census);
IMGHOST_API int imghostCensusAddRow(ImgfilterCensus* census, const uint8_t* pixels,
                                    int32_t channels, int32_t width);
IMGHOST_API int32_t imghostCensusCount(const ImgfilterCensus* census);
IMGHOST_API int32_t imghostCensusDepth(const ImgfilterCensus* census);
IMGHOST_API int32_t imghostCensusPalette(ImgfilterCensus* census, int32_t depth,
                                         PaletteEntry* palette);
IMGHOST_API int imghostCensusRow(const ImgfilterCensus* census, const uint8_t* pixels,
                                 int32_t channels, int32_t width, int32_t depth, uint8_t* row);
IMGHOST_API int32_t imghostPaletteDepth(int32_t entries);
/* `width` pixel values (each below 2^depth) into the
 * imghostSavedRowBytes(depth, width) bytes of `row`, depth 1, 2, 4 or 8. */
IMGHOST_API int imghostPackValues(const uint8_t* values, int32_t width, int32_t depth,
                                  uint8_t* row);

/* The words for a failed operation (host/messages/result_texts.h), the
 * fields filled in: `line` is the 1-based line a load stopped in, `height`
 * the picture's, `profile` decides the header bytes a probe needs. Writes
 * at most `size` bytes with the terminating zero; returns the length of the
 * whole text. */
IMGHOST_API size_t imghostFailureText(ImgfilterOperation operation, int32_t result,
                                      const char* fileName, int64_t line, int64_t height,
                                      ImghostProfile profile, char* text, size_t size);

/* The words for a header of no pixels, "the image has no pixels (W x
 * H)", without the file's name (written as imghostFailureText writes;
 * returns the whole length). */
IMGHOST_API size_t imghostNoPixelsText(int64_t width, int64_t height, char* text, size_t size);

/* The pixel limit every host applies unless its user changes it
 * (imgfilterDefaultMaxPixels), and the words for a picture past `limit`
 * (written as imghostFailureText writes; returns the whole length). */
IMGHOST_API int64_t imghostDefaultMaxPixels(void);
IMGHOST_API size_t imghostPixelLimitText(const char* fileName, int64_t width, int64_t height,
                                         int64_t limit, char* text, size_t size);

/* The words for a picture of `colours` colours (a census's count; 257 and
 * more: "more than 256") that `depth` (1 to 8) cannot hold, the depth
 * named as depthOption followed by the number ("--depth ", "depth="), and
 * `instead` what the host offers in its place. Written as
 * imghostFailureText writes; returns the whole length. */
IMGHOST_API size_t imghostTooManyColoursText(int32_t colours, int32_t depth,
                                             const char* depthOption, const char* instead,
                                             char* text, size_t size);

/* The bytes of one line the load delivers at `depth` bits per pixel (1, 4,
 * 8 or 24) and `width`; 0 for any other depth or a negative width
 * (imgfilterLineBytes, host/facts/line_bytes.h). */
IMGHOST_API int64_t imghostLineBytes(int32_t depth, int64_t width);

/* The ink rule every host follows to save a picture as a 1-bit file
 * (host/facts/ink_rule.h): the grey of a colour, a grey of some opacity
 * laid over white paper, whether a grey `level` is ink at `threshold` (a
 * grey level, 0 to 256), the threshold of a percentage of lightness, and
 * the threshold unless the user asks for another (128). */
IMGHOST_API int32_t imghostGrey(uint8_t red, uint8_t green, uint8_t blue);
IMGHOST_API int32_t imghostOverPaper(uint8_t grey, uint8_t alpha);
IMGHOST_API int imghostIsInk(int32_t level, int32_t threshold);
IMGHOST_API int32_t imghostInkThresholdOfPercent(int32_t percent);
IMGHOST_API int32_t imghostDefaultInkThreshold(void);
/* The ink of a row of `width` pixels of `channels` 8-bit samples each (1
 * grey, 2 grey and alpha, 3 red, green and blue, 4 red, green, blue and
 * alpha) into the (width + 7) / 8 bytes of `row`, a set bit for ink, as an
 * ImghostRowFunction fills it. Returns 1, or 0 (writing nothing) for other
 * channel counts or a negative width. */
IMGHOST_API int imghostInkRow(const uint8_t* pixels, int32_t channels, int32_t width,
                              int32_t threshold, uint8_t* row);

/* Why the exact module fails on a file that the complete module reads, or
 * reads it otherwise, from the file's `size` bytes: the features of
 * ImgfilterExactGap (host/facts/exact_gap.h, which scans them), with the
 * words every host uses (host/messages/exact_gap_texts.h).
 *
 * imghostExactGaps writes the file's gaps, its header's first (what keeps
 * the exact module's probe from taking it), then its load's, into `gaps`,
 * `capacity` at most, and returns how many there are: 0 for a file whose
 * header the complete module does not read, or that the exact module
 * reads as the complete one does. imghostExactFailureGap gives the one
 * that made the exact module fail with `result` in `operation` (fltInfo's
 * fltBadFormat; fltLoad's fltReadFailed or fltLineOverrun, where the file
 * does not end early whatever reads it), imgfilterExactGapNone where none
 * does. imghostExactGapText gives the words for a gap of this file, to
 * follow "file: " (empty for None or a value of no gap), written as
 * imghostFailureText writes. */
IMGHOST_API size_t imghostExactGaps(const uint8_t* bytes, size_t size, int32_t* gaps,
                                    size_t capacity);
IMGHOST_API int32_t imghostExactFailureGap(const uint8_t* bytes, size_t size,
                                           ImgfilterOperation operation, int32_t result);
IMGHOST_API size_t imghostExactGapText(const uint8_t* bytes, size_t size, int32_t gap, char* text,
                                       size_t textSize);

/* The reason of the calling thread's last failed kernel call (an errno
 * value; 0 for none), as imgkernelLastError. */
IMGHOST_API int32_t imghostLastKernelError(void);
/* Clears it, as imgkernelClearError: a host clears it before a save and
 * reads it after, since the module does not fail a save whose close
 * failed (a deferred write error) and the kernel keeps the reason. */
IMGHOST_API void imghostClearKernelError(void);

/* A memory kernel serves the ...With calls that name it, and nothing else:
 * making one installs nothing, so kernels may be made and destroyed in any
 * order and on any thread (a binding's finalizer thread included). The rule
 * is only that one call at a time uses a kernel, and that it is destroyed
 * when no call using it runs. */
IMGHOST_API ImghostMemoryKernel* imghostMemoryKernelCreate(void);
IMGHOST_API void imghostMemoryKernelDestroy(ImghostMemoryKernel* kernel);
/* Registers (or replaces) a file; the bytes are copied. Returns 1, or 0 when
 * memory runs out. */
IMGHOST_API int imghostMemoryKernelAddFile(ImghostMemoryKernel* kernel, const char* name,
                                           const void* bytes, size_t size);
/* A file's bytes (valid until the file changes), null when there is none. */
IMGHOST_API const uint8_t* imghostMemoryKernelFile(ImghostMemoryKernel* kernel, const char* name,
                                                   size_t* size);

#ifdef __cplusplus
}
#endif

#endif
