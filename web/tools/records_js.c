/*
 * Prints records.js, the page's copy of the module's C interface: the
 * records' sizes and field offsets, the result codes, the line flags, the
 * format code and the other constants of filter/records.h, the open flags
 * of kernel/kernel_services.h, the failure texts of
 * host/messages/result_texts.h that imgconv shows too, and the facts every
 * host shares (host/facts/): the depths of delivered lines and the numbers
 * of the ink rule, for the page's ports of those few lines (lineLength in
 * module_host.js, the ink rule in convert.js), and the depths a save
 * writes, which the page's depth choice offers. Every number comes
 * from the headers through the compiler (sizeof, offsetof, the enum
 * constants), so the page types none of them itself.
 *
 * web/CMakeLists.txt compiles this with the browser build's own compiler,
 * for wasm32, and runs it under Node.js's WASI (web/tools/run_wasi.mjs),
 * so the offsets printed are those of the very layout the modules are
 * compiled with. The alternative, a native build with -m32, would need a
 * second compiler found by hand inside this cross build and its header
 * dependencies tracked by hand; here CMake does both as for any target.
 * wasm32's layout is the 32-bit one that records.h pins with its static
 * assertions, and tests/web/records.test.mjs checks that this program
 * compiled with `cc -m32` prints the same file.
 */
#include <ctype.h>
#include <stdio.h>

#include "filter/records.h"
#include "host/facts/depth_rule.h"
#include "host/facts/ink_rule.h"
#include "host/facts/line_bytes.h"
#include "host/messages/result_texts.h"

_Static_assert(sizeof(void*) == 4, "records.js describes the 32-bit layout");

static void printRecordStart(const char* name, size_t size) {
    printf("\nexport const %s = Object.freeze({\n  size: %zu,\n", name, size);
}

static void printNumber(const char* name, long value) { printf("  %s: %ld,\n", name, value); }

/* An array field's size, as sizeOfName beside the record's own size. */
static void printFieldSize(const char* field, size_t size) {
    printf("  sizeOf%c%s: %zu,\n", toupper((unsigned char)field[0]), field + 1, size);
}

static void printConstant(const char* name, long value) {
    printf("export const %s = %ld;\n", name, value);
}

static void printFlag(const char* name, unsigned long value) {
    printf("  %s: 0x%04lx,\n", name, value);
}

static void printObjectEnd(void) { printf("});\n"); }

static void printObjectStart(const char* name) {
    printf("\nexport const %s = Object.freeze({\n", name);
}

/* A JavaScript string literal; the texts are plain text, but quotes,
 * backslashes and control characters are escaped all the same. */
static void printString(const char* text) {
    putchar('"');
    for (const char* at = text; *at != '\0'; ++at) {
        const unsigned char c = (unsigned char)*at;
        if (c == '"' || c == '\\') {
            printf("\\%c", c);
        } else if (c < 0x20) {
            printf("\\u%04x", c);
        } else {
            putchar(c);
        }
    }
    putchar('"');
}

#define RECORD(record) printRecordStart(#record, sizeof(record))
#define FIELD(record, field) printNumber(#field, (long)offsetof(record, field))
#define FIELD_SIZE(record, field) printFieldSize(#field, sizeof(((record*)0)->field))
#define NUMBER(constant) printNumber(#constant, (long)(constant))
#define CONSTANT(constant) printConstant(#constant, (long)(constant))
#define FLAG(constant) printFlag(#constant, (unsigned long)(constant))

static void printRecords(void) {
    RECORD(FltInfoRequest);
    FIELD(FltInfoRequest, fileHandle);
    FIELD(FltInfoRequest, fileInfo);
    printObjectEnd();

    RECORD(FltFileInfo);
    FIELD(FltFileInfo, format);
    FIELD(FltFileInfo, width);
    FIELD(FltFileInfo, height);
    FIELD(FltFileInfo, bitsPerPixel);
    FIELD(FltFileInfo, sizeInBytes);
    FIELD(FltFileInfo, compression);
    FIELD_SIZE(FltFileInfo, compression);
    FIELD(FltFileInfo, xResolution);
    FIELD(FltFileInfo, yResolution);
    printObjectEnd();

    RECORD(HostBitmap);
    FIELD(HostBitmap, width);
    FIELD(HostBitmap, height);
    FIELD(HostBitmap, bitsPerPixel);
    FIELD(HostBitmap, colorCount);
    FIELD(HostBitmap, palette);
    FIELD(HostBitmap, rowOrder);
    FIELD(HostBitmap, modeFlag);
    FIELD(HostBitmap, resolution);
    printObjectEnd();

    RECORD(FltLoadRequest);
    FIELD(FltLoadRequest, fileName);
    FIELD(FltLoadRequest, bitmap);
    FIELD(FltLoadRequest, lineCallback);
    FIELD(FltLoadRequest, userData);
    FIELD(FltLoadRequest, readBufferSize);
    FIELD(FltLoadRequest, fileInfo);
    printObjectEnd();

    RECORD(FltSaveRequest);
    FIELD(FltSaveRequest, fileName);
    FIELD(FltSaveRequest, bitmap);
    FIELD(FltSaveRequest, bitsPerPixel);
    FIELD(FltSaveRequest, hostBlock);
    FIELD(FltSaveRequest, hostParam1);
    FIELD(FltSaveRequest, hostParam2);
    FIELD(FltSaveRequest, prepareRows);
    FIELD(FltSaveRequest, releaseRows);
    FIELD(FltSaveRequest, fetchRow);
    printObjectEnd();

    RECORD(PaletteEntry);
    FIELD(PaletteEntry, blue);
    FIELD(PaletteEntry, green);
    FIELD(PaletteEntry, red);
    printObjectEnd();
}

static void printConstants(void) {
    printObjectStart("result");
    NUMBER(fltOk);
    NUMBER(fltLineOverrun);
    NUMBER(fltNoMemory);
    NUMBER(fltWriteFailed);
    NUMBER(fltReadFailed);
    NUMBER(fltBadFormat);
    NUMBER(fltOpenFailed);
    NUMBER(fltCreateFailed);
    NUMBER(fltBadDepth);
    printObjectEnd();

    printObjectStart("lineFlags");
    FLAG(fltLineFlagsEvery);
    FLAG(fltLineFlagFirst);
    FLAG(fltLineFlagLast);
    printObjectEnd();

    printf("\n");
    CONSTANT(fltFormatImg);
    CONSTANT(fltRowOrderBottomUp);
    CONSTANT(fltRowRecordPolarityOffset);

    printObjectStart("kernelOpen");
    FLAG(kernelOpenBinary);
    FLAG(kernelOpenTruncate);
    FLAG(kernelOpenCreate);
    FLAG(kernelOpenReadWrite);
    FLAG(kernelOpenWriteOnly);
    FLAG(kernelOpenReadOnly);
    FLAG(kernelPermissionWrite);
    FLAG(kernelPermissionRead);
    printObjectEnd();
}

static const char* const operationNames[] = {
    [imgfilterOperationInfo] = "info",
    [imgfilterOperationLoad] = "load",
    [imgfilterOperationSave] = "save",
};

static void printOperationTexts(ImgfilterOperation operation) {
    printf("  %s: Object.freeze({\n", operationNames[operation]);
    const size_t count = sizeof imgfilterResultTexts / sizeof imgfilterResultTexts[0];
    for (size_t i = 0; i < count; ++i) {
        const ImgfilterResultText* entry = &imgfilterResultTexts[i];
        if (entry->operation == operation) {
            printf("    \"%ld\": ", (long)entry->result);
            printString(entry->text);
            printf(",\n");
        }
    }
    printf("  }),\n");
}

static void printTexts(void) {
    printf(
        "\n// By operation and result, with {fields} for messages.js to fill in.\n"
        "export const resultTexts = Object.freeze({\n");
    printOperationTexts(imgfilterOperationInfo);
    printOperationTexts(imgfilterOperationLoad);
    printOperationTexts(imgfilterOperationSave);
    printObjectEnd();
    printf("\nexport const otherResultText = ");
    printString(imgfilterOtherResultText);
    printf(";\n");
    printf("\n// The words for a header of no pixels.\n");
    printf("export const noPixelsText = ");
    printString(imgfilterNoPixelsText);
    printf(";\n");
    printf("\n// The pixel limit every host applies, and its words.\n");
    CONSTANT(imgfilterDefaultMaxPixels);
    printf("export const pixelLimitText = ");
    printString(imgfilterPixelLimitText);
    printf(";\n");
    printf("\n// The words for a depth too small for a picture's colours.\n");
    printf("export const tooManyColoursText = ");
    printString(imgfilterTooManyColoursText);
    printf(";\n");
    printObjectStart("probeHeaderBytes");
    printNumber("exact", imgfilterProbeHeaderBytesExact);
    printNumber("complete", imgfilterProbeHeaderBytesComplete);
    printObjectEnd();
}

/* The depths `takes` accepts (imgfilterIsLineDepth, imgfilterIsSaveDepth),
 * asked of every depth a file can have (1 to 32 bits a pixel), so that the
 * list is the function's own: "1, 4, 8, 24". */
static void printDepthList(int (*takes)(int32_t depth)) {
    const char* separator = "";
    for (int32_t depth = 1; depth <= 32; ++depth) {
        if (takes(depth)) {
            printf("%s%ld", separator, (long)depth);
            separator = ", ";
        }
    }
}

static void printLineDepths(void) {
    printf("\n// The bits per pixel of a delivered line; its bytes are (width * depth + 7) / 8.\n");
    printf("export const lineDepths = Object.freeze([");
    printDepthList(&imgfilterIsLineDepth);
    printf("]);\n");
}

static void printInkRule(void) {
    printf(
        "\n// The ink rule every host follows (host/facts/ink_rule.h): the weights of\n"
        "// red, green and blue in a grey, in parts of `sum`; white paper (and\n"
        "// opaque); the threshold, a grey level, and the percentage it is.\n");
    printObjectStart("inkRule");
    printNumber("red", imgfilterGreyWeightRed);
    printNumber("green", imgfilterGreyWeightGreen);
    printNumber("blue", imgfilterGreyWeightBlue);
    printNumber("sum", imgfilterGreyWeightSum);
    printNumber("white", imgfilterWhite);
    printNumber("defaultThreshold", imgfilterDefaultInkThreshold);
    printNumber("defaultPercent", imgfilterDefaultInkPercent);
    printObjectEnd();
}

/* The depths a save writes, the one without a palette, and the most
 * colours a palette holds: the page's depth choice offers these. */
static void printSaveDepths(void) {
    printf("\n// The depths a save writes (host/facts/depth_rule.h).\n");
    printObjectStart("depthRule");
    printf("  saveDepths: Object.freeze([");
    printDepthList(&imgfilterIsSaveDepth);
    printf("]),\n");
    printNumber("trueColourDepth", imgfilterTrueColourDepth);
    printNumber("mostPaletteColours", imgfilterMostPaletteColours);
    printObjectEnd();
}

int main(void) {
    printf(
        "// The module's C interface as the page uses it: the records' sizes and\n"
        "// byte offsets in the 32-bit layout (wasm32's), the result codes and\n"
        "// other constants, the failure texts that imgconv shows too, and the\n"
        "// line depths, ink rule and save depths every host shares. Printed from\n"
        "// filter/records.h, kernel/kernel_services.h, host/messages/result_texts.h\n"
        "// and host/facts/ by web/tools/records_js.c at build time; not to be\n"
        "// edited.\n");
    printRecords();
    printConstants();
    printTexts();
    printLineDepths();
    printInkRule();
    printSaveDepths();
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
