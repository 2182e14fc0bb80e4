/* A plain C host: links the module and the stand-in kernel, probes and
 * loads a real file, and reads the palette back through the kernel's
 * host-side API. Compiling this file as C also checks that the public
 * headers are valid C with their layout assertions. */
#include <stdio.h>
#include <string.h>

#include "filter/library_entry.h"
#include "filter/records.h"
#include "host/kernel/imgkernel.h"
#include "tests/binding/c_check.h"

/* The program writes a small eight-plane file, probes it through a handle it opens and closes
   itself, then loads it by name. The load hands each line to onLine, which finds its Seen through
   userData and records the first pixel and the line count. What the probe put in info sets the
   bitmap's width and is passed on to the load. A second load reuses the same request and the same
   Seen, so its lines add to the first count. */
struct Seen {
    int lines;
    uint8_t firstPixels[3];
};

static int32_t IMGFILTER_CDECL onLine(FltFileInfo* info, HostBitmap* bitmap, uint8_t* line, int32_t flags,
                                      int32_t index, int32_t count, uintptr_t userData) {
    struct Seen* seen = (struct Seen*)userData;
    (void)info;
    (void)bitmap;
    (void)flags;
    (void)count;
    /* firstPixels has room for three lines; a line beyond them is still counted, so the line check
       would show it. */
    if (index < 3) {
        seen->firstPixels[index] = line[0];
    }
    ++seen->lines;
    return fltOk;
}

int main(int argc, char** argv) {
    /* 8-plane, 2 pixels wide, 3 lines; pixel 0 of line y has value 1 << y. */
    static const unsigned char file[] = {0,    1,    0,    9, 0,    8, 0,    1, 0, 0, 0,    85, 0,    2, 0, 3,
                                         0xEE, 0xEE, 0x80, 8, 0x80, 0, 0,    0, 0, 0, 0,    0,  0x80, 8, 0, 0x80,
                                         0,    0,    0,    0, 0,    0, 0x80, 8, 0, 0, 0x80, 0,  0,    0, 0, 0};
    FILE* out;
    FltFileInfo info;
    FltInfoRequest infoRequest;
    HostBitmap bitmap;
    FltLoadRequest loadRequest;
    struct Seen seen;
    int32_t handle;

    if (argc != 2) {
        fprintf(stderr, "usage: %s SCRATCH-FILE\n", argv[0]);
        return 2;
    }
    out = fopen(argv[1], "wb");
    if (out == NULL || fwrite(file, 1, sizeof file, out) != sizeof file || fclose(out) != 0) {
        fprintf(stderr, "cannot write %s\n", argv[1]);
        return 2;
    }

    check(DllMain(NULL, 1, NULL) == 1, "DllMain answers 1");

    memset(&info, 0, sizeof info);
    memset(&infoRequest, 0, sizeof infoRequest);
    handle = kernelOpenFile(argv[1], kernelOpenBinary, kernelPermissionRead);
    check(handle >= 0, "the stand-in kernel opens the file");
    infoRequest.fileHandle = handle;
    infoRequest.fileInfo = &info;
    check(fltInfo(&infoRequest) == fltOk, "fltInfo accepts the file");
    kernelCloseFile(handle);
    check(info.width == 2 && info.height == 3 && info.bitsPerPixel == 8, "size and depth");
    /* The header's pixel height of 85 microns gives 25400 / 85 = 298.8, rounded to 299. Its pixel
       width is 0, for which 150 is expected. */
    check(info.xResolution == 150 && info.yResolution == 299, "resolution");
    check(strcmp(info.compression, "Run Length") == 0, "compression text");

    memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = info.width;
    bitmap.bitsPerPixel = 8;
    memset(&seen, 0, sizeof seen);
    memset(&loadRequest, 0, sizeof loadRequest);
    loadRequest.fileName = argv[1];
    loadRequest.bitmap = &bitmap;
    loadRequest.lineCallback = onLine;
    loadRequest.userData = (uintptr_t)&seen;
    /* Nine words are 18 bytes, so this leaves one byte more; the 48-byte file does not fit in it. */
    loadRequest.readBufferSize = 19; /* the smallest a nine-word header allows */
    loadRequest.fileInfo = &info;
    check(fltLoad(&loadRequest) == fltOk, "fltLoad succeeds");
    check(seen.lines == 3, "three lines");
    check(seen.firstPixels[0] == 1 && seen.firstPixels[1] == 2 && seen.firstPixels[2] == 4, "merged pixels");
    check(bitmap.colorCount == 256, "256 greys");
    check(imgkernelPaletteCount(bitmap.palette) == 256, "the palette reads back");
    /* Index 1 with its eight bits reversed is 128, and 255 - 128 = 127. */
    check(imgkernelPaletteEntries(bitmap.palette)[1].red == 127, "grey of index 1");
    /* Released before the second load, which puts a new palette in the same field. */
    imgkernelReleasePalette(bitmap.palette);

    /* seen is not cleared in between, so three more lines make six. */
    check(fltLoad(&loadRequest) == fltOk && seen.lines == 6, "a second load of the same request");
    imgkernelReleasePalette(bitmap.palette);

    remove(argv[1]);
    return checkSummary();
}
