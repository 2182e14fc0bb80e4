#include "imgconv/image_sources.h"
#include "imgconv/error_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "imgconv/pixels.h"
#include "imgconv/png_io.h"

namespace imgconv {

namespace {

// Pictures are read through a stream buffer larger than stdio's own, so
// that rows of a few hundred bytes cost few reads; the buffer is freed
// with the stream.
constexpr size_t streamBufferBytes = size_t{256} << 10;

std::string tooLargeText(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) +
           " pixels is too large for an IMG file (at most 65535 x 65535)";
}

bool fitsImgFile(int64_t width, int64_t height, std::string& error) {
    if (width > imgLargestSide || height > imgLargestSide) {
        error = tooLargeText(width, height);
        return false;
    }
    return true;
}

// A picture of no pixels (a header of width or height 0) has no rows to
// give, or rows of no bytes: refused, as decode refuses such an IMG file.
bool hasPixels(int64_t width, int64_t height, std::string& error) {
    if (width == 0 || height == 0) {
        error = "the picture has no pixels (" + std::to_string(width) + " x " +
                std::to_string(height) + ")";
        return false;
    }
    return true;
}

// What the encoder holds beside a picture's own rows for a row of `width`
// pixels: grey levels, bits and two rows of dithering errors.
int64_t encoderRowBytes(int64_t width) { return 10 * width + 64; }

// ---- PNG ------------------------------------------------------------------

int32_t dotsPerInch(uint32_t pixelsPerMetre) {
    return static_cast<int32_t>((static_cast<uint64_t>(pixelsPerMetre) * 254 + 5000) / 10000);
}

class PngSource final : public GreySource {
public:
    bool open(PictureFile file, std::string& error) {
        file_ = std::move(file);
        PngShape shape;
        if (!reader_.readHeader(file_.get(), shape)) {
            error = std::string("not a readable PNG file: ") + reader_.message();
            return false;
        }
        if (shape.interlaced && int64_t{shape.width} * shape.height > interlacedPixelLimit) {
            error = std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                    " pixels is too large for an interlaced PNG (read whole, at most " +
                    std::to_string(interlacedPixelLimit) + " pixels); save it without interlacing";
            return false;
        }
        reservation_ = MemoryReservation(rowBytes(shape, 1));
        if (!reader_.startRows(shape)) {
            error = std::string("not a readable PNG file: ") + reader_.message();
            return false;
        }
        width_ = shape.width;
        height_ = shape.height;
        channels_ = shape.channels;
        passes_ = shape.passes;
        shape_ = shape;
        if (shape.hasMetres) {
            dpi_ = dotsPerInch(shape.pixelsPerMetreX);
            verticalDpi_ = dotsPerInch(shape.pixelsPerMetreY);
        }
        keepPalette(shape);
        return true;
    }

    bool readRow(uint8_t* grey, std::string& error) override {
        const size_t w = static_cast<size_t>(width_);
        if (passes_ > 1) {
            return readHeldRow(Keep::grey, grey, error);
        }
        row_.resize(w * static_cast<size_t>(channels_));
        if (!readFileRow(row_.data(), error)) {
            return false;
        }
        if (palette_.empty()) {
            greyRow(row_.data(), channels_, w, grey);
        } else {
            for (size_t x = 0; x < w; ++x) {
                grey[x] = greyOfIndex_[row_[x]];
            }
        }
        return true;
    }

    bool readSamples(uint8_t* samples, std::string& error) override {
        if (passes_ > 1) {
            return readHeldRow(Keep::samples, samples, error);
        }
        return readFileRow(samples, error);
    }

private:
    // What an interlaced picture is held as: a grey byte a pixel, or its
    // samples.
    enum class Keep { grey, samples };

    // libpng's rows (as stored, and expanded to at most 8 bytes a pixel,
    // each twice), this reader's expanded row, the encoder's rows, and an
    // interlaced picture whole, `wholeBytes` a pixel.
    static int64_t rowBytes(const PngShape& shape, int wholeBytes) {
        const int64_t w = shape.width;
        const int64_t whole = shape.interlaced ? w * shape.height * wholeBytes : 0;
        return 2 * static_cast<int64_t>(shape.fileRowBytes) + 20 * w + encoderRowBytes(w) + whole;
    }

    // A palette picture's colours, and the grey of each index as a 1-bit
    // save takes it (an index past the palette is black).
    void keepPalette(const PngShape& shape) {
        palette_.assign(shape.palette, shape.palette + shape.paletteSize);
        paletteAlpha_.assign(shape.paletteAlpha, shape.paletteAlpha + shape.paletteSize);
        for (int i = 0; i < shape.paletteSize; ++i) {
            const Colour& c = shape.palette[i];
            const uint8_t pixel[4] = {c.red, c.green, c.blue, shape.paletteAlpha[i]};
            greyOfIndex_[static_cast<size_t>(i)] = imgfilterGreyOfPixel(pixel, 4);
        }
    }

    // The next row of an interlaced picture, which arrives in passes over
    // the whole image and so is read whole, once, at the first row.
    bool readHeldRow(Keep keep, uint8_t* row, std::string& error) {
        const size_t bytes = static_cast<size_t>(width_) *
                             (keep == Keep::grey ? 1 : static_cast<size_t>(channels_));
        if (next_ == 0 && !readInterlaced(keep, error)) {
            return false;
        }
        std::memcpy(row, whole_.data() + static_cast<size_t>(next_) * bytes, bytes);
        ++next_;
        return true;
    }

    bool readFileRow(uint8_t* row, std::string& error) {
        if (!reader_.readRow(row)) {
            error = std::string("damaged PNG file: ") + reader_.message() + " (in row " +
                    std::to_string(next_ + 1) + " of " + std::to_string(height_) + ")";
            return false;
        }
        ++next_;
        return true;
    }

    // Every pass gives each of its pixels once, at its place in a row of
    // the whole width; each is kept as it comes, greyed or as its samples.
    bool readInterlaced(Keep keep, std::string& error) {
        const size_t w = static_cast<size_t>(width_);
        const size_t h = static_cast<size_t>(height_);
        const size_t pixelBytes = static_cast<size_t>(channels_);
        const size_t keptBytes = keep == Keep::grey ? 1 : pixelBytes;
        if (keptBytes > 1) {
            reservation_ = MemoryReservation();  // the larger one replaces it
            reservation_ = MemoryReservation(rowBytes(shape_, static_cast<int>(keptBytes)));
        }
        whole_.assign(w * h * keptBytes, 0);
        row_.resize(w * pixelBytes);
        for (int pass = 0; pass < passes_; ++pass) {
            const InterlacePass place = interlacePass(pass);
            for (size_t y = 0; y < h; ++y) {
                if (!reader_.readRow(row_.data())) {
                    error = std::string("damaged PNG file: ") + reader_.message();
                    return false;
                }
                if (y < place.firstRow || (y - place.firstRow) % place.rowStep != 0) {
                    continue;
                }
                uint8_t* kept = whole_.data() + y * w * keptBytes;
                for (size_t x = place.firstColumn; x < w; x += place.columnStep) {
                    const uint8_t* pixel = row_.data() + x * pixelBytes;
                    if (keep == Keep::samples) {
                        std::memcpy(kept + x * keptBytes, pixel, keptBytes);
                    } else {
                        kept[x] = palette_.empty() ? imgfilterGreyOfPixel(pixel, channels_)
                                                   : greyOfIndex_[pixel[0]];
                    }
                }
            }
        }
        return true;
    }

    PictureFile file_;
    PngReader reader_;
    PngShape shape_;
    int passes_ = 1;
    int64_t next_ = 0;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> whole_;  // an interlaced picture, greyed or as samples
    std::array<uint8_t, 256> greyOfIndex_{};
};

// ---- PBM, PGM, PPM, PAM ---------------------------------------------------

// The kinds of PAM pixel that encode reads: their samples a pixel, as
// pixels.h counts channels, and whether their samples are 0 and 1 only.
struct PamTupleType {
    const char* name;
    int depth;
    bool blackAndWhite;
};
constexpr PamTupleType pamTupleTypes[] = {
    {"GRAYSCALE", 1, false}, {"GRAYSCALE_ALPHA", 2, false}, {"RGB", 3, false},
    {"RGB_ALPHA", 4, false}, {"BLACKANDWHITE", 1, true},    {"BLACKANDWHITE_ALPHA", 2, true},
};

const PamTupleType* pamTupleType(const char* name) {
    for (const PamTupleType& type : pamTupleTypes) {
        if (std::strcmp(type.name, name) == 0) {
            return &type;
        }
    }
    return nullptr;
}

// The tuple type a PAM header without one means: the one of its depth.
const PamTupleType* pamTupleTypeOfDepth(int64_t depth) {
    for (const PamTupleType& type : pamTupleTypes) {
        if (type.depth == depth && !type.blackAndWhite) {
            return &type;
        }
    }
    return nullptr;
}

// A PAM header line longer than this is no header imgconv reads; lines are
// read into a buffer of this size, never more.
constexpr size_t pamLineLimit = 128;

// The fields of a PAM header; -1 where the header has not given them.
struct PamHeader {
    int64_t width = -1;
    int64_t height = -1;
    int64_t depth = -1;
    int64_t maxval = -1;
    char tupleType[pamLineLimit] = {};
};

// A decimal number below 2^31, the whole of `text`.
bool pamNumber(const char* text, int64_t& value) {
    const size_t length = std::strlen(text);
    if (length == 0 || length > 10 || std::strspn(text, "0123456789") != length) {
        return false;
    }
    value = std::strtoll(text, nullptr, 10);
    return value <= 0x7fffffff;
}

class PnmSource final : public GreySource {
public:
    bool open(PictureFile file, std::string& error) {
        file_ = std::move(file);
        std::FILE* f = file_.get();
        // The kinds table chose this reader for the magic number "P1" to "P7".
        std::fgetc(f);
        kind_ = std::fgetc(f) - '0';
        int64_t w = 0;
        int64_t h = 0;
        int64_t maxval = 1;
        if (kind_ == 7) {
            if (!readPamHeader(w, h, maxval, error)) {
                return false;
            }
        } else if (!number(w) || !number(h) || (kind_ != 1 && kind_ != 4 && !number(maxval))) {
            error = "damaged PNM header";
            return false;
        } else {
            channels_ = kind_ == 3 || kind_ == 6 ? 3 : 1;
        }
        if (maxval < 1 || maxval > 65535) {
            error = std::string("damaged ") + (kind_ == 7 ? "PAM" : "PNM") +
                    " header: maximum value " + std::to_string(maxval);
            return false;
        }
        if (kind_ >= 4 && kind_ <= 6) {
            std::fgetc(f);  // the single whitespace byte before the raster
        }
        if (!fitsImgFile(w, h, error) || !hasPixels(w, h, error)) {
            return false;
        }
        width_ = w;
        height_ = h;
        maxval_ = static_cast<unsigned>(maxval);
        reservation_ = MemoryReservation(rawRowBytes() + channels_ * w + encoderRowBytes(w));
        return true;
    }

    bool readRow(uint8_t* grey, std::string& error) override {
        // Grey samples are the grey levels; others are greyed as a PNG's.
        if (channels_ == 1) {
            return readSamples(grey, error);
        }
        const size_t w = static_cast<size_t>(width_);
        pixels_.resize(w * static_cast<size_t>(channels_));
        if (!readSamples(pixels_.data(), error)) {
            return false;
        }
        greyRow(pixels_.data(), channels_, w, grey);
        return true;
    }

    bool readSamples(uint8_t* samples, std::string& error) override {
        ++row_;
        const bool ok = kind_ >= 4 ? readRawRow(samples) : readPlainRow(samples);
        if (!ok) {
            error = rowError();
        }
        return ok;
    }

    bool hasBlackBits() const override { return kind_ == 4; }

    bool readBlackBits(uint8_t* bits, std::string& error) override {
        ++row_;
        // A raw PBM row is the bits as they are, 1 for black.
        const size_t w = static_cast<size_t>(width_);
        const size_t bytes = (w + 7) / 8;
        if (bytes > 0 && std::fread(bits, 1, bytes, file_.get()) != bytes) {
            error = rowError();
            return false;
        }
        if (w % 8 != 0) {
            bits[bytes - 1] = static_cast<uint8_t>(bits[bytes - 1] & (0xFF00u >> (w % 8)));
        }
        return true;
    }

private:
    // Reads a PAM header up to and with its ENDHDR line. Every line is read
    // into a fixed buffer, so a header allocates nothing however long.
    bool readPamHeader(int64_t& w, int64_t& h, int64_t& maxval, std::string& error) {
        PamHeader header;
        char line[pamLineLimit];
        bool ended = false;
        error = "damaged PAM header";
        if (!readPamLine(line) || line[0] != '\0') {
            return false;  // "P7" stands alone on the first line
        }
        while (!ended) {
            if (!readPamLine(line)) {
                return false;
            }
            if (!takePamField(line, header, ended)) {
                error = std::string("damaged PAM header: ") + line;
                return false;
            }
        }
        if (header.width < 1 || header.height < 1 || header.depth < 1 || header.maxval < 0) {
            error = "damaged PAM header: WIDTH, HEIGHT, DEPTH or MAXVAL missing";
            return false;
        }
        const PamTupleType* type = header.tupleType[0] != '\0' ? pamTupleType(header.tupleType)
                                                               : pamTupleTypeOfDepth(header.depth);
        if (type == nullptr) {
            error = std::string("PAM tuple type ") +
                    (header.tupleType[0] != '\0' ? header.tupleType
                                                 : "of depth " + std::to_string(header.depth))
                        .c_str() +
                    " is none that encode reads (GRAYSCALE, GRAYSCALE_ALPHA, RGB, RGB_ALPHA, "
                    "BLACKANDWHITE)";
            return false;
        }
        if (type->depth != header.depth || (type->blackAndWhite && header.maxval != 1)) {
            error = std::string("damaged PAM header: ") + type->name + " with DEPTH " +
                    std::to_string(header.depth) + " and MAXVAL " + std::to_string(header.maxval);
            return false;
        }
        w = header.width;
        h = header.height;
        maxval = header.maxval;
        channels_ = type->depth;
        error.clear();
        return true;
    }

    // One header line without its newline into `line`, a comment as an
    // empty line, whatever its length; false at the end of the file, or
    // for another line that does not fit.
    bool readPamLine(char (&line)[pamLineLimit]) {
        size_t length = 0;
        bool comment = false;
        for (int c = std::fgetc(file_.get()); c != '\n'; c = std::fgetc(file_.get())) {
            comment = comment || (length == 0 && c == '#');
            if (c == EOF || (!comment && length + 1 >= pamLineLimit)) {
                return false;
            }
            if (!comment) {
                line[length++] = static_cast<char>(c);
            }
        }
        while (length > 0 &&
               (line[length - 1] == '\r' || line[length - 1] == ' ' || line[length - 1] == '\t')) {
            --length;
        }
        line[length] = '\0';
        return true;
    }

    // Takes one header line: a field, a comment, a blank line or ENDHDR.
    static bool takePamField(const char* line, PamHeader& header, bool& ended) {
        char words[pamLineLimit];
        std::memcpy(words, line, std::strlen(line) + 1);
        char* keyword = words + std::strspn(words, " \t");
        if (*keyword == '\0' || *keyword == '#') {
            return true;
        }
        char* value = keyword + std::strcspn(keyword, " \t");
        if (*value != '\0') {
            *value++ = '\0';
            value += std::strspn(value, " \t");
        }
        if (std::strcmp(keyword, "ENDHDR") == 0) {
            ended = true;
            return *value == '\0';
        }
        if (std::strcmp(keyword, "TUPLTYPE") == 0) {
            std::memcpy(header.tupleType, value, std::strlen(value) + 1);
            return *value != '\0';
        }
        int64_t* field = std::strcmp(keyword, "WIDTH") == 0    ? &header.width
                         : std::strcmp(keyword, "HEIGHT") == 0 ? &header.height
                         : std::strcmp(keyword, "DEPTH") == 0  ? &header.depth
                         : std::strcmp(keyword, "MAXVAL") == 0 ? &header.maxval
                                                               : nullptr;
        if (field == nullptr) {
            return false;
        }
        return pamNumber(value, *field);
    }

    // A raw row of samples as stored.
    int64_t rawRowBytes() const {
        return kind_ == 4 ? (width_ + 7) / 8 : width_ * channels_ * (maxval_ > 255 ? 2 : 1);
    }

    std::string rowError() const {
        return std::ferror(file_.get()) != 0 ? std::string("read failed: ") + errorText(errno)
                                             : "truncated: ends in row " + std::to_string(row_) +
                                                   " of " + std::to_string(height_);
    }

    // Skips whitespace and comments, then reads a decimal number.
    bool number(int64_t& value) {
        std::FILE* f = file_.get();
        int c = std::fgetc(f);
        for (;;) {
            if (c == '#') {
                while (c != '\n' && c != EOF) {
                    c = std::fgetc(f);
                }
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                c = std::fgetc(f);
            } else {
                break;
            }
        }
        if (c < '0' || c > '9') {
            return false;
        }
        value = 0;
        while (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (value > 0x7fffffff) {
                return false;
            }
            c = std::fgetc(f);
        }
        if (c != EOF) {
            std::ungetc(c, f);
        }
        return true;
    }

    uint8_t scaled(unsigned sample) const { return scaledToByte(sample, maxval_); }

    // A raw row's samples: PBM bits as grey 0 (black) or 255; PGM, PPM
    // and PAM samples scaled to bytes.
    bool readRawRow(uint8_t* samples) {
        const size_t w = static_cast<size_t>(width_);
        const size_t sampleBytes = maxval_ > 255 ? 2 : 1;
        const size_t count = w * static_cast<size_t>(channels_);
        const size_t bytes = static_cast<size_t>(rawRowBytes());
        buffer_.resize(bytes);
        if (bytes > 0 && std::fread(buffer_.data(), 1, bytes, file_.get()) != bytes) {
            return false;
        }
        if (kind_ == 4) {
            for (size_t x = 0; x < w; ++x) {
                samples[x] = (buffer_[x / 8] & (0x80u >> (x % 8))) != 0 ? 0 : 255;
            }
            return true;
        }
        auto sample = [&](size_t i) -> unsigned {
            return sampleBytes == 2 ? (buffer_[2 * i] << 8u) | buffer_[2 * i + 1] : buffer_[i];
        };
        for (size_t i = 0; i < count; ++i) {
            samples[i] = scaled(sample(i));
        }
        return true;
    }

    // A plain row's samples: PBM digits as grey 0 (1, black) or 255; PGM
    // and PPM numbers scaled to bytes.
    bool readPlainRow(uint8_t* samples) {
        std::FILE* f = file_.get();
        const int count = channels_;
        for (int64_t x = 0; x < width_; ++x) {
            if (kind_ == 1) {
                // Plain PBM digits need no space between them.
                int c = std::fgetc(f);
                while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
                    if (c == '#') {
                        while (c != '\n' && c != EOF) {
                            c = std::fgetc(f);
                        }
                    }
                    c = std::fgetc(f);
                }
                if (c != '0' && c != '1') {
                    return false;
                }
                samples[x] = c == '1' ? 0 : 255;
                continue;
            }
            for (int i = 0; i < count; ++i) {
                int64_t value = 0;
                if (!number(value)) {
                    return false;
                }
                samples[x * count + i] =
                    scaled(static_cast<unsigned>(std::min<int64_t>(value, 65535)));
            }
        }
        return true;
    }

    PictureFile file_;
    int kind_ = 0;
    unsigned maxval_ = 1;
    int64_t row_ = 0;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> pixels_;  // a colour row's samples, to be greyed
};

}  // namespace

void PictureFileCloser::operator()(std::FILE* file) const {
    if (file != nullptr) {
        std::fclose(file);
    }
    delete[] buffer;
}

std::unique_ptr<GreySource> openPngSource(PictureFile file,
                                          std::span<const unsigned char> firstBytes,
                                          std::string& error) {
    // A size past an IMG file's is refused from the header chunk's bytes,
    // before libpng sizes a row buffer for it.
    uint32_t width = 0;
    uint32_t height = 0;
    if (pngHeaderSize(firstBytes.data(), firstBytes.size(), width, height) &&
        !fitsImgFile(width, height, error)) {
        return nullptr;
    }
    auto source = std::make_unique<PngSource>();
    if (!source->open(std::move(file), error)) {
        return nullptr;
    }
    return source;
}

std::unique_ptr<GreySource> openPnmSource(PictureFile file,
                                          std::span<const unsigned char> firstBytes,
                                          std::string& error) {
    (void)firstBytes;  // the reader reads the magic number again
    auto source = std::make_unique<PnmSource>();
    if (!source->open(std::move(file), error)) {
        return nullptr;
    }
    return source;
}

std::unique_ptr<GreySource> openGreySource(const std::string& path, std::string& error) {
    std::FILE* opened = std::fopen(path.c_str(), "rbe");
    if (opened == nullptr) {
        error = "cannot open " + path + ": " + errorText(errno);
        return nullptr;
    }
    PictureFile file(opened, PictureFileCloser{new char[streamBufferBytes]});
    std::setvbuf(file.get(), file.get_deleter().buffer, _IOFBF, streamBufferBytes);
    // Enough of the file's start for every kind's signature and for a
    // PNG's header chunk.
    unsigned char first[pngHeaderSizeBytes] = {};
    const size_t got = std::fread(first, 1, sizeof first, file.get());
    if (std::ferror(file.get()) != 0) {
        error = "cannot read " + path + ": " + errorText(errno);
        return nullptr;
    }
    std::rewind(file.get());
    const std::span<const unsigned char> firstBytes(first, got);
    const ImageKindInfo* kind = kindOfFirstBytes(firstBytes, encodeInputKinds());
    if (kind == nullptr) {
        const std::string readable = proseList(labelsOf(encodeInputKinds()));
        const ForeignKindInfo* foreign = foreignKindOf(path, firstBytes);
        error = path + ": " +
                (foreign != nullptr ? notSupportedText(*foreign, "encode reads " + readable)
                                    : "not a " + readable + " file");
        return nullptr;
    }
    std::unique_ptr<GreySource> source = kind->openSource(std::move(file), firstBytes, error);
    if (!source) {
        error = path + ": " + error;
    }
    return source;
}

}  // namespace imgconv
