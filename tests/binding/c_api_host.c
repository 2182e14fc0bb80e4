/* A C host on the host library's C API: opens the complete module beside
 * the library, saves a 1-bit picture to a real file, describes and loads it
 * back, loads bytes handed over through a memory kernel, and words the
 * failure of a file that is not there. Compiling this file as C also
 * checks that the host library's header is valid C. */
#include <stdio.h>
#include <string.h>

#include "host/imgfilter_host.h"
#include "tests/binding/c_check.h"

enum { width = 21, height = 5, rowBytes = (width + 7) / 8 };
/* The bits of a row's last byte that hold pixels. */
static const uint8_t lastBytePixels = (uint8_t)(0xFF << (8 * rowBytes - width));

/* Row y: every byte y * 37 + x, the last byte's unused bits clear. */
static void rowOf(int32_t y, uint8_t* row) {
    int x;
    for (x = 0; x < rowBytes; ++x) {
        row[x] = (uint8_t)(y * 37 + x * 11);
    }
    row[rowBytes - 1] &= lastBytePixels;
}

static int32_t fetchRow(void* user, uint8_t* row, int32_t index) {
    (void)user;
    rowOf(index, row);
    return fltOk;
}

struct Back {
    int lines;
    int same;
};

static int32_t onLine(void* user, const ImghostPicture* picture, const uint8_t* line, int32_t index) {
    struct Back* back = (struct Back*)user;
    uint8_t want[rowBytes];
    rowOf(index, want);
    /* The pixels: the bits past the width are no part of the picture (the
     * complete module writes them as the last pixel's). */
    back->same = back->same && picture->lineBytes == rowBytes && memcmp(line, want, rowBytes - 1) == 0 &&
                 (line[rowBytes - 1] & lastBytePixels) == (want[rowBytes - 1] & lastBytePixels);
    ++back->lines;
    return fltOk;
}

static int32_t stopAtFirst(void* user, const ImghostPicture* picture, const uint8_t* line, int32_t index) {
    (void)user;
    (void)picture;
    (void)line;
    (void)index;
    return 5;
}

int main(int argc, char** argv) {
    char error[256] = "";
    char text[256];
    ImghostModule* module;
    ImghostMemoryKernel* kernel;
    FltFileInfo info;
    ImghostPicture picture;
    struct Back back = {0, 1};
    int32_t delivered = -1;
    const uint8_t* bytes;
    size_t size = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: %s SCRATCH-FILE\n", argv[0]);
        return 2;
    }
    module = imghostOpenModule(imghostProfileComplete, error, sizeof error);
    if (module == NULL) {
        fprintf(stderr, "no module: %s\n", error);
        return 1;
    }
    check(imghostCanSave(module) == 1, "the complete module saves");

    check(imghostSave(module, argv[1], width, height, 300, fetchRow, NULL) == fltOk, "imghostSave");
    memset(&info, 0, sizeof info);
    check(imghostInfo(module, argv[1], &info) == fltOk, "imghostInfo on the saved file");
    check(info.width == width && info.height == height && info.bitsPerPixel == 1, "saved size and depth");
    check(imghostLoad(module, argv[1], &info, 0, onLine, &back, &picture, &delivered) == fltOk, "imghostLoad");
    check(back.lines == height && back.same && delivered == height, "every row loads back as saved");
    check(picture.depth == 1 && picture.colourCount == 2 && picture.xResolution == info.xResolution, "the picture");
    check(imghostLoad(module, argv[1], &info, 0, stopAtFirst, NULL, NULL, &delivered) == 5 && delivered == 0,
          "a line function's result stops the load");
    remove(argv[1]);

    /* The same file as bytes through a memory kernel. */
    kernel = imghostMemoryKernelCreate();
    check(imghostSaveWith(module, kernel, "in-memory.img", width, height, 300, fetchRow, NULL) == fltOk, "save to memory");
    bytes = imghostMemoryKernelFile(kernel, "in-memory.img", &size);
    check(bytes != NULL && size > 16 && bytes[13] == width, "the saved bytes stay in memory");
    check(fopen("in-memory.img", "rb") == NULL, "and no file was made");
    back.lines = 0;
    check(imghostInfoWith(module, kernel, "in-memory.img", &info) == fltOk &&
              imghostLoadWith(module, kernel, "in-memory.img", &info, 17, onLine, &back, NULL, NULL) == fltOk &&
              back.lines == height && back.same,
          "a load from memory in small reads");
    imghostMemoryKernelDestroy(kernel);

    check(imghostInfo(module, argv[1], &info) == fltOpenFailed, "a file that is not there");
    imghostFailureText(imgfilterOperationInfo, fltOpenFailed, "gone.img", 0, 0, imghostProfileComplete, text,
                       sizeof text);
    check(strstr(text, "gone.img") != NULL, "the failure's words name the file");
    check(imghostLastKernelError() != 0, "the kernel keeps the reason");

    imghostCloseModule(module);
    return checkSummary();
}
