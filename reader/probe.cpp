#include "reader/probe.h"

#include <cstdint>
#include <cstring>

#include "filter/record_fields.h"
#include "imgformat/byte_order.h"
#include "imgformat/extended_header.h"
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

// The same size for any depth, in 64 bits; a size the field cannot hold (a
// 24-bit picture of more than 4 GiB) is given as the largest it can.
uint32_t saturatedImageSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
    const uint64_t rowBytes = 4u * ((uint64_t{width} * bitsPerPixel + 31u) / 32u);
    const uint64_t size = rowBytes * height;
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

// The header test of a profile: the exact profile's fixed byte tests, or
// whether the complete profile reads the header at all. Gives the depth of
// the delivered lines, 0 when the header is refused.
template <ReadingProfile profile>
uint32_t acceptedDepth(const uint8_t* header, int32_t count) {
    if constexpr (profile.readsEveryHeader) {
        HeaderFacts facts;
        if (!readHeaderFacts(header, static_cast<uint32_t>(count), facts)) {
            return 0;
        }
        return static_cast<uint32_t>(deliveredDepth(facts));
    } else {
        return isAcceptedHeader(header) ? header[headerOffset::planes + 1] : 0;
    }
}

template <ReadingProfile profile>
bool isProbedLength(int32_t count) {
    if constexpr (profile.probesShortFiles) {
        return count >= 16 && count <= static_cast<int32_t>(probeLength);
    } else {
        return count == static_cast<int32_t>(probeLength);
    }
}

void fillFileInfo(FltFileInfo* info, const uint8_t* header, uint32_t planes) {
    const uint32_t width = readBigEndian16(header + headerOffset::lineWidth);
    const uint32_t height = readBigEndian16(header + headerOffset::lineCount);
    IMGFILTER_WRITE_FIELD(info, FltFileInfo, format, fltFormatImg);
    IMGFILTER_WRITE_FIELD(info, FltFileInfo, bitsPerPixel, planes);
    IMGFILTER_WRITE_FIELD(info, FltFileInfo, width, width);
    IMGFILTER_WRITE_FIELD(info, FltFileInfo, height, height);
    IMGFILTER_WRITE_FIELD(info, FltFileInfo, sizeInBytes,
                          planes <= 8 ? paddedImageSize(width, height, planes)
                                      : saturatedImageSize(width, height, planes));
    IMGFILTER_WRITE_FIELD(
        info, FltFileInfo, xResolution,
        dotsPerInchFromPixelSize(readBigEndian16(header + headerOffset::pixelWidth)));
    IMGFILTER_WRITE_FIELD(
        info, FltFileInfo, yResolution,
        dotsPerInchFromPixelSize(readBigEndian16(header + headerOffset::pixelHeight)));
    std::memcpy(reinterpret_cast<unsigned char*>(info) + offsetof(FltFileInfo, compression),
                compressionText, sizeof compressionText);
}

}  // namespace

template <ReadingProfile profile>
int32_t probeFile(const FltInfoRequest* request) {
    if (request == nullptr) {
        return fltBadFormat;
    }
    const int32_t handle = IMGFILTER_READ_FIELD(request, FltInfoRequest, fileHandle);
    FltFileInfo* info = IMGFILTER_READ_FIELD(request, FltInfoRequest, fileInfo);

    uint8_t header[probeLength];
    (void)kernelSeekFile(handle, 0, 0);
    const int32_t count = kernelReadFile(handle, header, probeLength);
    if (!isProbedLength<profile>(count)) {
        return fltReadFailed;
    }
    const uint32_t depth = acceptedDepth<profile>(header, count);
    if (depth == 0 || info == nullptr) {
        return fltBadFormat;
    }
    fillFileInfo(info, header, depth);
    return fltOk;
}

template int32_t probeFile<builtProfile>(const FltInfoRequest* request);

}  // namespace imgfilter
