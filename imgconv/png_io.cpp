#include "imgconv/png_io.h"

#include <cerrno>
#include <csetjmp>

#include <png.h>
#include <zlib.h>

#include "imgconv/png_deflate.h"

namespace imgconv {

namespace {

// The functions that call libpng below hold no objects with destructors,
// so the jump out of a failed call skips nothing that needs to run.
void keepMessageAndJump(png_structp png, png_const_charp text) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    failure->savedErrno = errno;
    std::snprintf(failure->message, sizeof failure->message, "%s", text);
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

void keepOutOfMemory(PngFailure& failure) {
    std::snprintf(failure.message, sizeof failure.message, "out of memory");
}

png_uint_32 pixelsPerMetre(int32_t dpi) {
    return static_cast<png_uint_32>((static_cast<int64_t>(dpi) * 10000 + 127) / 254);
}

int libpngColourType(PngColourType type) {
    switch (type) {
        case PngColourType::grey: return PNG_COLOR_TYPE_GRAY;
        case PngColourType::palette: return PNG_COLOR_TYPE_PALETTE;
        case PngColourType::rgb: return PNG_COLOR_TYPE_RGB;
    }
    return PNG_COLOR_TYPE_GRAY;
}

}  // namespace

bool hasPngSignature(const unsigned char* bytes, size_t size) {
    return size >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

bool pngHeaderSize(const unsigned char* bytes, size_t size, uint32_t& width, uint32_t& height) {
    if (size < pngHeaderSizeBytes || !hasPngSignature(bytes, size) ||
        png_get_uint_32(bytes + 12) != 0x49484452u) {  // "IHDR"
        return false;
    }
    width = png_get_uint_32(bytes + 16);
    height = png_get_uint_32(bytes + 20);
    return true;
}

InterlacePass interlacePass(int pass) {
    return InterlacePass{
        static_cast<uint32_t>(PNG_PASS_START_ROW(pass)), 1u << PNG_PASS_ROW_SHIFT(pass),
        static_cast<uint32_t>(PNG_PASS_START_COL(pass)), 1u << PNG_PASS_COL_SHIFT(pass)};
}

// ---- reading ----------------------------------------------------------------

PngReader::~PngReader() {
    if (png_ != nullptr) {
        png_destroy_read_struct(&png_, &info_, nullptr);
    }
}

bool PngReader::readHeader(std::FILE* file, PngShape& shape) {
    png_ =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure_, keepMessageAndJump, ignoreWarning);
    if (png_ == nullptr) {
        keepOutOfMemory(failure_);
        return false;
    }
    if (setjmp(png_jmpbuf(png_))) {
        return false;
    }
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) {
        png_error(png_, "out of memory");
    }
    // Nothing larger than an IMG file holds is read; the chunks other than
    // the ones the pixels need (palette, transparency, resolution) are
    // passed over unread, and none may make libpng hold more than a
    // megabyte (a compressed text or colour profile could).
    png_set_user_limits(png_, pngLargestSide, pngLargestSide);
    png_set_chunk_malloc_max(png_, png_alloc_size_t{1} << 20);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte wanted[] = "pHYs";
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_AS_DEFAULT, wanted, 1);
    png_init_io(png_, file);
    png_read_info(png_, info_);
    shape.width = png_get_image_width(png_, info_);
    shape.height = png_get_image_height(png_, info_);
    shape.interlaced = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
    shape.fileRowBytes = png_get_rowbytes(png_, info_);
    return true;
}

bool PngReader::startRows(PngShape& shape) {
    if (setjmp(png_jmpbuf(png_))) {
        return false;
    }
    // Colour stays colour: the grey is taken by the pixel conversions, the
    // same for every kind of input. A palette picture keeps its indices,
    // unpacked to a byte each, so that a colour save can keep its order.
    if (png_get_color_type(png_, info_) == PNG_COLOR_TYPE_PALETTE) {
        png_set_packing(png_);
        keepPalette(shape);
    } else {
        png_set_expand(png_);
    }
    png_set_strip_16(png_);
    shape.passes = png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    shape.channels = png_get_channels(png_, info_);
    png_uint_32 x = 0;
    png_uint_32 y = 0;
    int unit = 0;
    if (png_get_pHYs(png_, info_, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
        shape.pixelsPerMetreX = x;
        shape.pixelsPerMetreY = y;
        shape.hasMetres = true;
    }
    return true;
}

// The PLTE and tRNS chunks of a palette picture, into `shape`; called
// within startRows, whose jump a libpng error takes.
void PngReader::keepPalette(PngShape& shape) {
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png_, info_, &colours, &count) == 0 || count < 1) {
        png_error(png_, "palette picture without a palette");
    }
    shape.paletteSize = count < 256 ? count : 256;
    for (int i = 0; i < shape.paletteSize; ++i) {
        shape.palette[i] = Colour{colours[i].red, colours[i].green, colours[i].blue};
        shape.paletteAlpha[i] = imgfilterWhite;
    }
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (png_get_tRNS(png_, info_, &alpha, &alphaCount, nullptr) != 0 && alpha != nullptr) {
        for (int i = 0; i < alphaCount && i < shape.paletteSize; ++i) {
            shape.paletteAlpha[i] = alpha[i];
        }
    }
}

bool PngReader::readRow(uint8_t* row) {
    if (setjmp(png_jmpbuf(png_))) {
        return false;
    }
    png_read_row(png_, row, nullptr);
    return true;
}

// ---- writing ----------------------------------------------------------------

namespace {

constexpr PngLevelName levelNames[] = {
    {PngLevel::fast, "fast"},
    {PngLevel::standard, "default"},
    {PngLevel::small, "small"},
};

// How each level codes the rows. Palette and grey rows (8 bits or fewer a
// pixel) go unfiltered: their neighbouring bytes are indices or packed
// pixels, which a filter's differences only scatter; zlib's LZ77 finds
// their repeats, and level 6 is the least that keeps every file as small
// as one of FFmpeg's (level 9 is about 3 times slower again). True colour
// is filtered (Up, or for small the choice among all five, row by row)
// and coded as runs and Huffman codes (Z_RLE): on photographs LZ77 finds
// little beyond runs of the filtered bytes and costs 10 times the time.
// docs/performance.md gives the measurements.
RowCoding rowCoding(PngLevel level, PngColourType type) {
    const bool trueColour = type == PngColourType::rgb;
    switch (level) {
        case PngLevel::fast:
            return trueColour ? RowCoding{RowFilter::up, 1, Z_RLE}
                              : RowCoding{RowFilter::none, 1, Z_DEFAULT_STRATEGY};
        case PngLevel::standard: break;
        case PngLevel::small:
            return trueColour ? RowCoding{RowFilter::adaptive, 1, Z_RLE}
                              : RowCoding{RowFilter::none, 9, Z_DEFAULT_STRATEGY};
    }
    return trueColour ? RowCoding{RowFilter::up, 1, Z_RLE}
                      : RowCoding{RowFilter::none, 6, Z_DEFAULT_STRATEGY};
}

}  // namespace

std::span<const PngLevelName> pngLevelNames() { return levelNames; }

PngWriter::PngWriter() = default;

PngWriter::~PngWriter() {
    deflate_.reset();  // its workers stop before libpng's structures go
    if (png_ != nullptr) {
        png_destroy_write_struct(&png_, &info_);
    }
}

bool PngWriter::begin(std::FILE* stream, const PngHeader& header,
                      const PngCompression& compression) {
    if (!writeHeaderChunks(stream, header)) {
        return false;
    }
    const size_t rowBytes = png_get_rowbytes(png_, info_);
    const size_t pixelBits = size_t{png_get_channels(png_, info_)} * png_get_bit_depth(png_, info_);
    const size_t pixelBytes = pixelBits < 8 ? 1 : pixelBits / 8;
    deflate_ = std::make_unique<PartedDeflate>(rowCoding(compression.level, header.colourType),
                                               rowBytes, pixelBytes, compression.threads);
    return true;
}

// The signature, IHDR, PLTE and pHYs, written by libpng.
bool PngWriter::writeHeaderChunks(std::FILE* stream, const PngHeader& header) {
    png_color palette[256] = {};
    const int paletteSize = header.paletteSize < 256 ? header.paletteSize : 256;
    for (int i = 0; i < paletteSize; ++i) {
        const Colour& c = header.palette[i];
        palette[i] = png_color{c.red, c.green, c.blue};
    }
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure_, keepMessageAndJump,
                                   ignoreWarning);
    if (png_ == nullptr) {
        keepOutOfMemory(failure_);
        return false;
    }
    if (setjmp(png_jmpbuf(png_))) {
        return false;
    }
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) {
        png_error(png_, "out of memory");
    }
    errno = 0;
    png_init_io(png_, stream);
    png_set_IHDR(png_, info_, static_cast<png_uint_32>(header.width),
                 static_cast<png_uint_32>(header.height), header.depth,
                 libpngColourType(header.colourType), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (header.colourType == PngColourType::palette) {
        png_set_PLTE(png_, info_, palette, paletteSize);
    }
    if (header.xDpi > 0 && header.yDpi > 0) {
        png_set_pHYs(png_, info_, pixelsPerMetre(header.xDpi), pixelsPerMetre(header.yDpi),
                     PNG_RESOLUTION_METER);
    }
    png_write_info(png_, info_);
    return true;
}

bool PngWriter::writeRow(const uint8_t* row) {
    deflate_->addRow(row);
    return writeReadyParts();
}

bool PngWriter::end() {
    deflate_->finish();
    return writeReadyParts() && writeChunk("IEND", nullptr, 0);
}

// Every compressed part that is ready, in order, an IDAT chunk each.
bool PngWriter::writeReadyParts() {
    for (;;) {
        std::span<const uint8_t> bytes;
        if (!deflate_->nextOutput(bytes)) {
            keepOutOfMemory(failure_);
            return false;
        }
        if (bytes.empty()) {
            return true;
        }
        if (!writeChunk("IDAT", bytes.data(), bytes.size())) {
            return false;
        }
    }
}

bool PngWriter::writeChunk(const char* type, const uint8_t* data, size_t size) {
    if (setjmp(png_jmpbuf(png_))) {
        return false;
    }
    errno = 0;
    png_write_chunk(png_, reinterpret_cast<png_const_bytep>(type), data, size);
    return true;
}

}  // namespace imgconv
