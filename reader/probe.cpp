#include "reader/probe.h"

#include <cstring>

#include "filter/record_fields.h"
#include "imgformat/byte_order.h"
#include "imgformat/header.h"

namespace imgfilter {

namespace {

constexpr char compressionText[] = "Run Length";  // 11 bytes with its zero

// Bytes of one row padded to whole 32-bit words, times the rows; unsigned
// 32-bit arithmetic, which holds the largest image (65535 x 65535 x 8).
uint32_t paddedImageSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
    const uint32_t rowBytes = 4u * ((width * bitsPerPixel + 31u) / 32u);
    return rowBytes * height;
}

void fillFileInfo(FltFileInfo* info, const uint8_t* header) {
    const uint32_t planes = header[headerOffset::planes + 1];
    const uint32_t width = readBigEndian16(header + headerOffset::lineWidth);
    const uint32_t height = readBigEndian16(header + headerOffset::lineCount);
    IMGFILTER_WRITE_FIELD(info, FltFileInfo, format, fltFormatImg);
    IMGFILTER_WRITE_FIELD(info, FltFileInfo, bitsPerPixel, planes);
    IMGFILTER_WRITE_FIELD(info, FltFileInfo, width, width);
    IMGFILTER_WRITE_FIELD(info, FltFileInfo, height, height);
    IMGFILTER_WRITE_FIELD(info, FltFileInfo, sizeInBytes, paddedImageSize(width, height, planes));
    IMGFILTER_WRITE_FIELD(info, FltFileInfo, xResolution,
                          dotsPerInchFromPixelSize(readBigEndian16(header + headerOffset::pixelWidth)));
    IMGFILTER_WRITE_FIELD(info, FltFileInfo, yResolution,
                          dotsPerInchFromPixelSize(readBigEndian16(header + headerOffset::pixelHeight)));
    std::memcpy(reinterpret_cast<unsigned char*>(info) + offsetof(FltFileInfo, compression),
                compressionText, sizeof compressionText);
}

}  // namespace

int32_t probeFile(const FltInfoRequest* request) {
    if (request == nullptr) {
        return fltBadFormat;
    }
    const int32_t handle = IMGFILTER_READ_FIELD(request, FltInfoRequest, fileHandle);
    FltFileInfo* info = IMGFILTER_READ_FIELD(request, FltInfoRequest, fileInfo);

    uint8_t header[probeLength];
    (void)kernelSeekFile(handle, 0, 0);
    if (kernelReadFile(handle, header, probeLength) != static_cast<int32_t>(probeLength)) {
        return fltReadFailed;
    }
    if (!isAcceptedHeader(header) || info == nullptr) {
        return fltBadFormat;
    }
    fillFileInfo(info, header);
    return fltOk;
}

}  // namespace imgfilter
