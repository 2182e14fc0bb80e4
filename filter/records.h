/*
 * imgfilter: a filter module that reads and writes GEM raster "IMG" files
 * for an imaging host.
 *
 * This is the public C header a host includes. It declares the exported
 * entry points, the records that cross the boundary, the host routines and
 * the result codes. The kernel services the module imports are declared in
 * kernel/kernel_services.h, which this header includes.
 *
 * Records belong to the host and are handed over by pointer. The module
 * reads and writes only the fields named here, each at its fixed byte
 * offset; reserved bytes are never touched.
 *
 * Layouts. On 32-bit targets (i386, Windows i686, wasm32) every field sits
 * at the offset of the original 32-bit interface, including the three save
 * routines of FltSaveRequest at the unaligned offsets 1694, 1698 and 1702.
 * On 64-bit targets the fields keep their order; the pointer-sized ones
 * (pointers, routine addresses and the opaque uintptr_t values) widen to
 * 8 bytes, which moves everything after them. Both layouts are pinned by
 * the static assertions at the end of this file:
 *
 *   record           field            32-bit   64-bit
 *   FltInfoRequest   fileHandle            4        4
 *                    fileInfo              8        8
 *   FltLoadRequest   fileName              0        0
 *                    bitmap                4        8
 *                    lineCallback          8       16
 *                    userData             12       24
 *                    readBufferSize       56       72
 *                    fileInfo             92      112
 *   FltSaveRequest   fileName              0        0
 *                    bitmap                4        8
 *                    bitsPerPixel          8       16
 *                    hostBlock            16       24
 *                    hostParam1           20       32
 *                    hostParam2           24       40
 *                    prepareRows        1694     1714
 *                    releaseRows        1698     1722
 *                    fetchRow           1702     1730
 *   FltFileInfo      (no pointers: identical on both)
 *                    format 0, width 20, height 24, bitsPerPixel 28,
 *                    sizeInBytes 36, compression 40 (36 bytes),
 *                    xResolution 76, yResolution 80
 *   HostBitmap       width                 8        8
 *                    height               12       12
 *                    bitsPerPixel         16       16
 *                    colorCount           36       36
 *                    palette              40       40
 *                    rowOrder             44       48
 *                    modeFlag             48       52
 *                    resolution           68       72
 *
 * All integers are little-endian, as on every target this builds for.
 *
 * Two libraries export these entry points with these records: the exact
 * module (libimgfilter.so, imgfilter.dll, imgfilter.wasm) and the complete
 * module (libimgfilter-complete.so, imgfilter-complete.dll,
 * imgfilter-complete.wasm), which reads every header variant, plane count
 * and writer's habit found in real files, and saves 2, 4, 8 and 24 bits a
 * pixel besides 1, with the host's colours.
 *
 * The lines LineCallback receives, by FltFileInfo.bitsPerPixel, with w the
 * width (divisions truncate):
 *
 *   depth  bytes        pixel x
 *   1      (w + 7) / 8  bit 7 - (x mod 8) of byte x / 8. Exact module's
 *                       palette: 0 black, 1 white; complete module's: the
 *                       file's, else 0 white, 1 black.
 *   4      (w + 1) / 2  the high half of byte x / 2 for even x, the low half
 *                       for odd x (0 past the width). Files of 4 planes; the
 *                       complete module also gives 2 and 3 planes this way,
 *                       with colorCount 4 and 8.
 *   8      w            byte x. Files of 8 planes; the complete module also
 *                       gives 5 to 7 planes this way (colorCount 32 to 128).
 *   24     3 w          bytes 3x, 3x + 1, 3x + 2: red, green, blue. The
 *                       complete module's true-colour files (15, 16, 24 and
 *                       32 planes); colorCount is 0 and no palette is made.
 *
 * A palette entry is blue, green, red, then 0 (PaletteEntry); colour i is
 * the one of pixel value i.
 *
 * The rows FetchRowRoutine puts into rowBuffer, by FltSaveRequest.
 * bitsPerPixel (the exact module saves 1 only), and the bytes rowBuffer
 * holds at least:
 *
 *   depth  bytes        pixel x
 *   1      (w + 7) / 8  bit 7 - (x mod 8) of byte x / 8; the row record's
 *                       polarity byte applies
 *   2      (w + 3) / 4  bits 7 - 2 (x mod 4) and below of byte x / 4
 *   4      (w + 1) / 2  the high half of byte x / 2 for even x, the low half
 *                       for odd x
 *   8      w            byte x
 *   24     3 w          bytes 3x, 3x + 1, 3x + 2: red, green, blue
 *
 * At 1 to 8 bits the complete module takes the colours from
 * HostBitmap.palette (the address of colorCount PaletteEntry values; no
 * more than 2^depth, else fltBadDepth) and colorCount; pixel values past
 * them are black. Bits past the width are not looked at.
 */
#ifndef IMGFILTER_FILTER_RECORDS_H
#define IMGFILTER_FILTER_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "filter/export.h"
#include "kernel/kernel_services.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the entry points. Host routine results that end an
 * operation are passed on unchanged, so other values occur as well. */
enum {
    fltOk = 1,
    fltLineOverrun = 0,
    fltNoMemory = -1,
    fltWriteFailed = -5,
    fltReadFailed = -7,
    fltBadFormat = -9,
    fltOpenFailed = -10,
    fltCreateFailed = -14,
    fltBadDepth = -27
};

/* FltFileInfo.format of an IMG file. */
enum { fltFormatImg = 52 };

/* Flags handed to LineCallback: every line, first line, last line. */
enum { fltLineFlagsEvery = 3, fltLineFlagFirst = 4, fltLineFlagLast = 8 };

/* HostBitmap.rowOrder value that makes a save fetch the last row first. */
enum { fltRowOrderBottomUp = 2 };

/* Filled by fltInfo, read by fltLoad. */
typedef struct FltFileInfo {
    int32_t format;
    uint8_t reserved4[16];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint8_t reserved32[4];
    uint32_t sizeInBytes;
    char compression[36];
    int32_t xResolution;
    int32_t yResolution;
} FltFileInfo;

/* The host's description of a bitmap. */
typedef struct HostBitmap {
    uint8_t reserved0[8];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint8_t reserved20[16];
    int32_t colorCount;
    uintptr_t palette;
    int32_t rowOrder;
    int32_t modeFlag;
    uint8_t reserved52[16];
    int32_t resolution;
} HostBitmap;

typedef struct FltInfoRequest {
    uint8_t reserved0[4];
    int32_t fileHandle;
    FltFileInfo* fileInfo;
} FltInfoRequest;

/* Called once per line, line 0 first. `line` is valid only during the call.
 * Returning 1 continues the load; anything else ends it with that value. */
typedef int32_t(IMGFILTER_CDECL* LineCallback)(FltFileInfo* fileInfo, HostBitmap* bitmap,
                                               uint8_t* line, int32_t flags, int32_t lineIndex,
                                               int32_t lineCount, uintptr_t userData);

typedef struct FltLoadRequest {
    const char* fileName;
    HostBitmap* bitmap;
    LineCallback lineCallback;
    uintptr_t userData;
    uint8_t reserved16[40];
    uint32_t readBufferSize;
    uint8_t reserved60[32];
    FltFileInfo* fileInfo;
} FltLoadRequest;

/* Save routines; their contracts are described in docs/abi.md ("Saving").
 * A result of 1 or more from PrepareRowsRoutine is success, and only 1 from
 * FetchRowRoutine; ReleaseRowsRoutine's result is ignored. */
typedef int32_t(IMGFILTER_CDECL* PrepareRowsRoutine)(HostBitmap* bitmap, uintptr_t* rowState,
                                                     int32_t depth, uintptr_t* hostBlock,
                                                     uint8_t** rowBuffer, int32_t count,
                                                     uintptr_t hostParam1, uintptr_t hostParam2,
                                                     uint8_t** rowRecord);
typedef int32_t(IMGFILTER_CDECL* FetchRowRoutine)(HostBitmap* bitmap, uintptr_t rowState,
                                                  uint8_t* rowBuffer, int32_t rowIndex,
                                                  int32_t count, uintptr_t hostBlock,
                                                  uintptr_t hostParam1, uintptr_t hostParam2,
                                                  uint8_t* rowRecord);
typedef int32_t(IMGFILTER_CDECL* ReleaseRowsRoutine)(HostBitmap* bitmap, uintptr_t* rowState,
                                                     uintptr_t* hostBlock, uint8_t** rowBuffer,
                                                     uint8_t** rowRecord);

/* Offset 10 of the record behind rowRecord: 0 writes rows as delivered,
 * anything else writes every row byte complemented. */
enum { fltRowRecordPolarityOffset = 10 };

/* Packed (#pragma pack, which GCC, Clang and MSVC share) so that the
 * routine addresses sit at their fixed, unaligned offsets; aligned as a
 * whole to a pointer so that &hostBlock is a well-aligned uintptr_t* when
 * the host declares the record normally. The alignment is C++'s alignas,
 * MSVC's __declspec(align) in C, and the GNU attribute for GCC and Clang in
 * C; every one of them raises the alignment of a packed record without
 * moving a field. */
#if defined(__cplusplus)
#define IMGFILTER_POINTER_ALIGNED alignas(sizeof(void*))
#elif defined(_MSC_VER) && defined(_WIN64)
#define IMGFILTER_POINTER_ALIGNED __declspec(align(8))
#elif defined(_MSC_VER)
#define IMGFILTER_POINTER_ALIGNED __declspec(align(4))
#else
#define IMGFILTER_POINTER_ALIGNED __attribute__((aligned(sizeof(void*))))
#endif

#pragma pack(push, 1)
typedef struct IMGFILTER_POINTER_ALIGNED FltSaveRequest {
    const char* fileName;
    HostBitmap* bitmap;
    int32_t bitsPerPixel;
    uint8_t reserved12[4];
    uintptr_t hostBlock;
    uintptr_t hostParam1;
    uintptr_t hostParam2;
    uint8_t reserved28[1666];
    PrepareRowsRoutine prepareRows;
    ReleaseRowsRoutine releaseRows;
    FetchRowRoutine fetchRow;
} FltSaveRequest;
#pragma pack(pop)

#undef IMGFILTER_POINTER_ALIGNED

/* The exported entry points. */
IMGFILTER_EXPORT int32_t IMGFILTER_CDECL fltInfo(FltInfoRequest* request);
IMGFILTER_EXPORT int32_t IMGFILTER_CDECL fltLoad(FltLoadRequest* request);
IMGFILTER_EXPORT int32_t IMGFILTER_CDECL fltSave(FltSaveRequest* request);
/* The library also exports DllMain, its notification entry (returns 1). It
 * is not declared here: a host that is a DLL defines a DllMain of its own. */

#ifdef __cplusplus
}
#endif

/* The layouts above, pinned. */
#ifdef __cplusplus
#define IMGFILTER_STATIC_ASSERT(condition, text) static_assert(condition, text)
#define IMGFILTER_ALIGNOF(type) alignof(type)
#else
#define IMGFILTER_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#define IMGFILTER_ALIGNOF(type) _Alignof(type)
#endif

#define IMGFILTER_AT(record, field, offset32, offset64)                            \
    IMGFILTER_STATIC_ASSERT(                                                       \
        offsetof(record, field) == (sizeof(void*) == 4 ? (offset32) : (offset64)), \
        #record "." #field " is at its fixed offset")

IMGFILTER_STATIC_ASSERT(sizeof(void*) == 4 || sizeof(void*) == 8, "32- or 64-bit target");
IMGFILTER_STATIC_ASSERT(sizeof(uintptr_t) == sizeof(void*), "opaque values are pointer-sized");

IMGFILTER_AT(FltInfoRequest, fileHandle, 4, 4);
IMGFILTER_AT(FltInfoRequest, fileInfo, 8, 8);

IMGFILTER_AT(FltLoadRequest, fileName, 0, 0);
IMGFILTER_AT(FltLoadRequest, bitmap, 4, 8);
IMGFILTER_AT(FltLoadRequest, lineCallback, 8, 16);
IMGFILTER_AT(FltLoadRequest, userData, 12, 24);
IMGFILTER_AT(FltLoadRequest, readBufferSize, 56, 72);
IMGFILTER_AT(FltLoadRequest, fileInfo, 92, 112);

IMGFILTER_AT(FltSaveRequest, fileName, 0, 0);
IMGFILTER_AT(FltSaveRequest, bitmap, 4, 8);
IMGFILTER_AT(FltSaveRequest, bitsPerPixel, 8, 16);
IMGFILTER_AT(FltSaveRequest, hostBlock, 16, 24);
IMGFILTER_AT(FltSaveRequest, hostParam1, 20, 32);
IMGFILTER_AT(FltSaveRequest, hostParam2, 24, 40);
IMGFILTER_AT(FltSaveRequest, prepareRows, 1694, 1714);
IMGFILTER_AT(FltSaveRequest, releaseRows, 1698, 1722);
IMGFILTER_AT(FltSaveRequest, fetchRow, 1702, 1730);
IMGFILTER_STATIC_ASSERT(sizeof(FltSaveRequest) == (sizeof(void*) == 4 ? 1708 : 1744),
                        "FltSaveRequest ends at a pointer-aligned size");
IMGFILTER_STATIC_ASSERT(IMGFILTER_ALIGNOF(FltSaveRequest) == sizeof(void*),
                        "FltSaveRequest is pointer-aligned, so &hostBlock is too");

IMGFILTER_AT(FltFileInfo, format, 0, 0);
IMGFILTER_AT(FltFileInfo, width, 20, 20);
IMGFILTER_AT(FltFileInfo, height, 24, 24);
IMGFILTER_AT(FltFileInfo, bitsPerPixel, 28, 28);
IMGFILTER_AT(FltFileInfo, sizeInBytes, 36, 36);
IMGFILTER_AT(FltFileInfo, compression, 40, 40);
IMGFILTER_AT(FltFileInfo, xResolution, 76, 76);
IMGFILTER_AT(FltFileInfo, yResolution, 80, 80);

IMGFILTER_AT(HostBitmap, width, 8, 8);
IMGFILTER_AT(HostBitmap, height, 12, 12);
IMGFILTER_AT(HostBitmap, bitsPerPixel, 16, 16);
IMGFILTER_AT(HostBitmap, colorCount, 36, 36);
IMGFILTER_AT(HostBitmap, palette, 40, 40);
IMGFILTER_AT(HostBitmap, rowOrder, 44, 48);
IMGFILTER_AT(HostBitmap, modeFlag, 48, 52);
IMGFILTER_AT(HostBitmap, resolution, 68, 72);

IMGFILTER_STATIC_ASSERT(sizeof(((FltFileInfo*)0)->compression) == 36, "compression spans 40 to 75");

#undef IMGFILTER_AT
#undef IMGFILTER_ALIGNOF

#endif
