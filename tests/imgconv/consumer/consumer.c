/* A tiny host: probes an IMG file, loads it, counts the lines and the set
 * pixels of a 1-plane file, and releases the palette the load made. */
#include <stdio.h>

#include "filter/records.h"
#include "host/kernel/imgkernel.h"

/* Added to by countLine directly, while the line count travels through userData. */
static long setPixels;

static int32_t IMGFILTER_CDECL countLine(FltFileInfo* info, HostBitmap* bitmap, uint8_t* line, int32_t flags,
                                         int32_t index, int32_t count, uintptr_t userData) {
    (void)bitmap;
    (void)flags;
    (void)index;
    (void)count;
    for (int32_t x = 0; x < info->width; ++x) {
        /* The leftmost pixel is the highest bit of its byte: for x = 10 this reads line[1] and
           shifts by 7 - 2 = 5. */
        setPixels += (line[x / 8] >> (7 - x % 8)) & 1;
    }
    ++*(long*)userData;
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: consumer FILE.img\n");
        return 2;
    }
    const int32_t handle = kernelOpenFile(argv[1], kernelOpenBinary | kernelOpenReadOnly, kernelPermissionRead);
    if (handle < 0) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    FltFileInfo info = {0};
    FltInfoRequest infoRequest = {{0}, handle, &info};
    const int32_t probed = fltInfo(&infoRequest);
    /* Closed before the result is looked at, so the failure path below leaves no handle open. */
    kernelCloseFile(handle);
    /* Only 1-bit files go on, because countLine takes each pixel to be one bit. */
    if (probed != fltOk || info.bitsPerPixel != 1) {
        fprintf(stderr, "fltInfo gave %d\n", (int)probed);
        return 1;
    }
    HostBitmap bitmap = {0};
    bitmap.width = info.width;
    bitmap.bitsPerPixel = 1;
    long lines = 0;
    FltLoadRequest load = {0};
    load.fileName = argv[1];
    load.bitmap = &bitmap;
    load.lineCallback = countLine;
    /* The callback writes through this address, so lines has to live until fltLoad returns. */
    load.userData = (uintptr_t)&lines;
    load.readBufferSize = 4096;
    load.fileInfo = &info;
    const int32_t loaded = fltLoad(&load);
    /* Counted before the release, after which the palette can no longer be asked. Both calls are
       made whether or not the load succeeded. */
    const int32_t colours = imgkernelPaletteCount(bitmap.palette);
    imgkernelReleasePalette(bitmap.palette);
    printf("%d x %d, %ld lines, %ld set pixels, %d colours\n", (int)info.width, (int)info.height, lines, setPixels,
           (int)colours);
    return loaded == fltOk ? 0 : 1;
}
