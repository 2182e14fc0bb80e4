// imgfilter_pipe: the least a host can do around the module, to measure
// what a whole-process conversion costs when the host adds nothing but
// table-driven pixel conversion and large writes.
//
//   imgfilter_pipe decode IN.img    PNM on standard output: PBM for 1 plane
//                                   (a set bit is black), PPM for 4, PGM
//                                   for 8, in the module's palettes
//   imgfilter_pipe encode IN.pbm OUT.img
//                                   a binary PBM (P4) read row by row
//
// It loads libimgfilter.so with the stand-in kernel as any host would and
// holds one line at a time. scripts/compare-tools.sh times it beside
// imgconv, so that the cost of the module and the cost of a host's pixel
// conversion can be told apart. Exit status 0 on success, 1 on failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "filter/records.h"
#include "host/kernel/imgkernel.h"

namespace {

// Standard output, written in large blocks. room() hands out bytes that
// the caller fills, with 8 bytes of slack past them for word stores.
class Output {
public:
    Output() : buffer_(new uint8_t[capacity + 8]) {}
    ~Output() { flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    uint8_t* room(size_t size) {
        if (used_ + size > capacity) {
            flush();
        }
        uint8_t* at = buffer_.get() + used_;
        used_ += size;
        return at;
    }
    void flush() {
        if (used_ != 0 && std::fwrite(buffer_.get(), 1, used_, stdout) != used_) {
            failed = true;
        }
        used_ = 0;
    }
    bool failed = false;

private:
    static constexpr size_t capacity = 1 << 20;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
};

struct Decode {
    Output out;
    int32_t width = 0;
    int32_t depth = 0;
    uint8_t grey[256] = {};        // 8 planes: index to grey
    uint8_t rgbPairs[256][8] = {};  // 4 planes: a byte of two indices to two RGB pixels (6 bytes used)
};

void makeTables(Decode& decode, uintptr_t palette) {
    const PaletteEntry* entries = imgkernelPaletteEntries(palette);
    const int32_t count = imgkernelPaletteCount(palette);
    if (decode.depth == 8) {
        for (int32_t i = 0; i < 256 && i < count; ++i) {
            decode.grey[i] = entries[i].red;
        }
    } else if (decode.depth == 4) {
        for (int32_t byte = 0; byte < 256; ++byte) {
            const int32_t pair[2] = {byte >> 4, byte & 15};
            for (int32_t k = 0; k < 2; ++k) {
                const PaletteEntry& e = entries[pair[k] < count ? pair[k] : 0];
                decode.rgbPairs[byte][3 * k] = e.red;
                decode.rgbPairs[byte][3 * k + 1] = e.green;
                decode.rgbPairs[byte][3 * k + 2] = e.blue;
            }
        }
    }
}

int32_t IMGFILTER_CDECL takeLine(FltFileInfo* /*info*/, HostBitmap* bitmap, uint8_t* line, int32_t flags,
                                 int32_t /*index*/, int32_t /*count*/, uintptr_t userData) {
    auto& decode = *reinterpret_cast<Decode*>(userData);
    if ((flags & fltLineFlagFirst) != 0) {
        makeTables(decode, bitmap->palette);
    }
    const int32_t w = decode.width;
    if (decode.depth == 1) {
        const size_t bytes = static_cast<size_t>((w + 7) / 8);
        uint8_t* at = decode.out.room(bytes);
        std::memcpy(at, line, bytes);
        if (w % 8 != 0) {
            at[bytes - 1] = static_cast<uint8_t>(at[bytes - 1] & (0xFF00u >> (w % 8)));
        }
    } else if (decode.depth == 4) {
        uint8_t* at = decode.out.room(static_cast<size_t>(3 * w));
        // 8-byte stores 6 bytes apart: each overwrites the 2 spare bytes of
        // the one before, and the last spills into the output's slack.
        for (int32_t x = 0; x + 1 < w; x += 2) {
            std::memcpy(at + 3 * x, decode.rgbPairs[line[x / 2]], 8);
        }
        if (w % 2 != 0) {
            std::memcpy(at + 3 * (w - 1), decode.rgbPairs[line[w / 2]], 3);
        }
    } else {
        uint8_t* at = decode.out.room(static_cast<size_t>(w));
        for (int32_t x = 0; x < w; ++x) {
            at[x] = decode.grey[line[x]];
        }
    }
    return decode.out.failed ? fltWriteFailed : 1;
}

int decodeFile(const char* path) {
    FltFileInfo info{};
    const int32_t handle = kernelOpenFile(path, kernelOpenBinary, kernelPermissionRead);
    if (handle < 0) {
        std::fprintf(stderr, "imgfilter_pipe: cannot open %s\n", path);
        return 1;
    }
    FltInfoRequest infoRequest{};
    infoRequest.fileHandle = handle;
    infoRequest.fileInfo = &info;
    const int32_t probed = fltInfo(&infoRequest);
    (void)kernelCloseFile(handle);
    if (probed != fltOk) {
        std::fprintf(stderr, "imgfilter_pipe: %s is not an IMG file (%d)\n", path, probed);
        return 1;
    }
    Decode decode;
    decode.width = info.width;
    decode.depth = info.bitsPerPixel;
    std::printf("%s\n%d %d\n%s", decode.depth == 1 ? "P4" : decode.depth == 4 ? "P6" : "P5", info.width,
                info.height, decode.depth == 1 ? "" : "255\n");
    HostBitmap bitmap{};
    bitmap.width = info.width;
    bitmap.height = info.height;
    bitmap.bitsPerPixel = info.bitsPerPixel;
    FltLoadRequest request{};
    request.fileName = path;
    request.bitmap = &bitmap;
    request.lineCallback = takeLine;
    request.userData = reinterpret_cast<uintptr_t>(&decode);
    request.readBufferSize = 64 * 1024;
    request.fileInfo = &info;
    const int32_t loaded = fltLoad(&request);
    imgkernelReleasePalette(bitmap.palette);
    decode.out.flush();
    if (loaded != fltOk || decode.out.failed) {
        std::fprintf(stderr, "imgfilter_pipe: decoding %s failed (%d)\n", path, loaded);
        return 1;
    }
    return 0;
}

// The rows of a P4 file, read one at a time as the module fetches them.
struct Encode {
    FILE* in = nullptr;
    std::vector<uint8_t> row;
    uint8_t rowRecord[16] = {};  // byte 10 is 0: rows are written as delivered
};

int32_t IMGFILTER_CDECL prepareRows(HostBitmap* /*bitmap*/, uintptr_t* /*rowState*/, int32_t /*depth*/,
                                    uintptr_t* hostBlock, uint8_t** rowBuffer, int32_t /*count*/,
                                    uintptr_t /*param1*/, uintptr_t /*param2*/, uint8_t** rowRecord) {
    auto* encode = reinterpret_cast<Encode*>(*hostBlock);
    *rowBuffer = encode->row.data();
    *rowRecord = encode->rowRecord;
    return 1;
}

int32_t IMGFILTER_CDECL fetchRow(HostBitmap* /*bitmap*/, uintptr_t /*rowState*/, uint8_t* rowBuffer,
                                 int32_t /*rowIndex*/, int32_t /*count*/, uintptr_t hostBlock,
                                 uintptr_t /*param1*/, uintptr_t /*param2*/, uint8_t* /*rowRecord*/) {
    auto* encode = reinterpret_cast<Encode*>(hostBlock);
    return std::fread(rowBuffer, 1, encode->row.size(), encode->in) == encode->row.size() ? 1 : fltReadFailed;
}

int32_t IMGFILTER_CDECL releaseRows(HostBitmap* /*bitmap*/, uintptr_t* /*rowState*/, uintptr_t* /*hostBlock*/,
                                    uint8_t** /*rowBuffer*/, uint8_t** /*rowRecord*/) {
    return 1;
}

int encodeFile(const char* inPath, const char* outPath) {
    Encode encode;
    encode.in = std::fopen(inPath, "rb");
    int width = 0;
    int height = 0;
    if (encode.in == nullptr || std::fscanf(encode.in, "P4 %d %d", &width, &height) != 2 ||
        std::fgetc(encode.in) == EOF || width < 0 || height < 0) {
        std::fprintf(stderr, "imgfilter_pipe: %s is not a binary PBM\n", inPath);
        return 1;
    }
    encode.row.resize(static_cast<size_t>((width + 7) / 8));
    HostBitmap bitmap{};
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = 1;
    FltSaveRequest request{};
    request.fileName = outPath;
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.hostBlock = reinterpret_cast<uintptr_t>(&encode);
    request.prepareRows = prepareRows;
    request.fetchRow = fetchRow;
    request.releaseRows = releaseRows;
    const int32_t saved = fltSave(&request);
    std::fclose(encode.in);
    if (saved != fltOk) {
        std::fprintf(stderr, "imgfilter_pipe: encoding %s failed (%d)\n", inPath, saved);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "decode") == 0) {
        return decodeFile(argv[2]);
    }
    if (argc == 4 && std::strcmp(argv[1], "encode") == 0) {
        return encodeFile(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: imgfilter_pipe decode IN.img > OUT.pnm\n       imgfilter_pipe encode IN.pbm OUT.img\n");
    return 1;
}
