/*
 * Opens a picture file and hands it out row by row as grey bytes, 0 for black and 255 for white.
 * openGreySource looks at the first bytes, rewinds, and passes the stream to a PNG source or, for
 * anything else, to a PNM source that checks the header itself. open fills in the size; after that
 * each readRow call takes the next row, so rows come in order and at most height_ of them may be
 * asked for. A raw PBM can also give its rows as packed bits. The source owns the stream and its
 * buffer.
 */
#include "tools/imgconv/image_sources.h"
#include "tools/imgconv/error_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/imgconv/pixels.h"
#include "tools/imgconv/png_io.h"

namespace imgconv {

namespace {

// Pictures are read through a stream buffer larger than stdio's own, so
// that rows of a few hundred bytes cost few reads; the buffer is freed
// with the stream.
constexpr size_t streamBufferBytes = size_t{256} << 10;

// stdio uses the buffer until fclose returns, so it is deleted afterwards. Moving a handle copies
// the buffer's address, but unique_ptr does not call the deleter for the null pointer left behind,
// so the buffer is freed once.
struct FileCloser {
    char* buffer = nullptr;
    void operator()(std::FILE* file) const {
        if (file != nullptr) {
            std::fclose(file);
        }
        delete[] buffer;
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// ---- PNG ------------------------------------------------------------------

class PngSource final : public GreySource {
public:
    bool open(FileHandle file, std::string& error) {
        file_ = std::move(file);
        PngShape shape;
        if (!reader_.open(file_.get(), shape)) {
            error = std::string("not a readable PNG file: ") + reader_.message();
            return false;
        }
        width_ = shape.width;
        height_ = shape.height;
        channels_ = shape.channels;
        passes_ = shape.passes;
        if (shape.hasMetres) {
            // Metres to inches, rounded: 11811 pixels per metre give (2999994 + 5000) / 10000 =
            // 300 dpi. The horizontal value alone is used, and without one dpi_ is left alone.
            dpi_ = static_cast<int32_t>((static_cast<uint64_t>(shape.pixelsPerMetreX) * 254 + 5000) /
                                        10000);
        }
        return true;
    }

    bool readRow(uint8_t* grey, std::string& error) override {
        const size_t w = static_cast<size_t>(width_);
        if (passes_ > 1) {
            // An interlaced picture arrives in passes over the whole image,
            // so it is read whole, once, at the first row, as grey levels.
            if (next_ == 0 && !readInterlaced(error)) {
                return false;
            }
            std::memcpy(grey, whole_.data() + static_cast<size_t>(next_) * w, w);
            ++next_;
            return true;
        }
        // Keeps its size from row to row, so only the first call allocates.
        row_.resize(w * static_cast<size_t>(channels_));
        if (!reader_.readRow(row_.data())) {
            error = std::string("damaged PNG file: ") + reader_.message() + " (in row " +
                    std::to_string(next_ + 1) + " of " + std::to_string(height_) + ")";
            return false;
        }
        ++next_;
        // The decoded row has channels_ bytes per pixel and becomes one grey byte for each.
        greyRow(row_.data(), channels_, w, grey);
        return true;
    }

private:
    // Every pass gives each of its pixels once, at its place in a row of
    // the whole width; each is greyed as it comes, so the picture is held
    // as one grey byte a pixel.
    bool readInterlaced(std::string& error) {
        const size_t w = static_cast<size_t>(width_);
        const size_t h = static_cast<size_t>(height_);
        const size_t pixelBytes = static_cast<size_t>(channels_);
        whole_.assign(w * h, 0);
        row_.resize(w * pixelBytes);
        for (int pass = 0; pass < passes_; ++pass) {
            const InterlacePass place = interlacePass(pass);
            for (size_t y = 0; y < h; ++y) {
                // Read before the test below, so that the reader advances by h rows in every pass,
                // also over rows in which the pass has no pixels.
                if (!reader_.readRow(row_.data())) {
                    error = std::string("damaged PNG file: ") + reader_.message();
                    return false;
                }
                // The first comparison keeps the unsigned subtraction from wrapping. With firstRow
                // 4 and rowStep 8, rows 4, 12 and 20 are taken.
                if (y < place.firstRow || (y - place.firstRow) % place.rowStep != 0) {
                    continue;
                }
                uint8_t* grey = whole_.data() + y * w;
                for (size_t x = place.firstColumn; x < w; x += place.columnStep) {
                    grey[x] = greyOfPixel(row_.data() + x * pixelBytes, channels_);
                }
            }
        }
        return true;
    }

    // Declared before reader_, so it is destroyed after it and the stream outlives the reader.
    FileHandle file_;
    PngReader reader_;
    int channels_ = 1;
    int passes_ = 1;
    // The next row to hand out, counted from 0.
    int64_t next_ = 0;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> whole_;  // an interlaced picture's grey levels
};

// ---- PBM, PGM, PPM --------------------------------------------------------

class PnmSource final : public GreySource {
public:
    bool open(FileHandle file, std::string& error) {
        file_ = std::move(file);
        std::FILE* f = file_.get();
        const int p = std::fgetc(f);
        const int digit = std::fgetc(f);
        // The digit picks the format: 1 to 3 are text and 4 to 6 raw bytes, each time in the order
        // bits, grey, colour.
        if (p != 'P' || digit < '1' || digit > '6') {
            error = "not a PNG, PBM, PGM or PPM file";
            return false;
        }
        kind_ = digit - '0';
        int64_t w = 0;
        int64_t h = 0;
        int64_t maxval = 1;
        // The order of the tests is the order of the header fields. The bit formats 1 and 4 have
        // no maximum value, so it stays 1 for them.
        if (!number(w) || !number(h) || (kind_ != 1 && kind_ != 4 && !number(maxval))) {
            error = "damaged PNM header";
            return false;
        }
        if (maxval < 1 || maxval > 65535) {
            error = "damaged PNM header: maximum value " + std::to_string(maxval);
            return false;
        }
        if (kind_ >= 4) {
            // number() has put back the byte after the last digit. Exactly one is taken here,
            // because a raster byte may itself look like whitespace.
            std::fgetc(f);  // the single whitespace byte before the raster
        }
        width_ = w;
        height_ = h;
        maxval_ = static_cast<unsigned>(maxval);
        return true;
    }

    bool readRow(uint8_t* grey, std::string& error) override {
        ++row_;
        const bool ok = kind_ >= 4 ? readRawRow(grey) : readPlainRow(grey);
        if (!ok) {
            error = rowError();
        }
        return ok;
    }

    // Only the raw bit format can use readBlackBits, which takes a row from the stream just as
    // readRow does.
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
            // Clears the padding bits, which a file may fill with anything. For a width of 11, w %
            // 8 is 3 and the low byte of 0xFF00 >> 3 is 0xE0, which keeps the top three bits.
            bits[bytes - 1] = static_cast<uint8_t>(bits[bytes - 1] & (0xFF00u >> (w % 8)));
        }
        return true;
    }

private:
    // row_ is raised before the read, so it already counts from 1 here.
    std::string rowError() const {
        return std::ferror(file_.get()) != 0
                   ? std::string("read failed: ") + errorText(errno)
                   : "truncated: ends in row " + std::to_string(row_) + " of " +
                         std::to_string(height_);
    }

    // Skips whitespace and comments, then reads a decimal number.
    bool number(int64_t& value) {
        std::FILE* f = file_.get();
        int c = std::fgetc(f);
        for (;;) {
            if (c == '#') {
                // Stops on the newline, which the outer loop then skips as whitespace; at the end
                // of the file the digit test fails.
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
            // Checked after each digit, so the 64-bit value cannot overflow however long the
            // number is, and a result always fits 31 bits.
            if (value > 0x7fffffff) {
                return false;
            }
            c = std::fgetc(f);
        }
        if (c != EOF) {
            // Put back for the next reader: it may begin a comment or be the separator before the
            // raster.
            std::ungetc(c, f);
        }
        return true;
    }

    uint8_t scaled(unsigned sample) const { return scaledToByte(sample, maxval_); }

    bool readRawRow(uint8_t* grey) {
        const size_t w = static_cast<size_t>(width_);
        // A maximum value above 255 means two bytes per sample, so a colour row of 10 pixels then
        // takes 60 bytes.
        const size_t sampleBytes = maxval_ > 255 ? 2 : 1;
        const size_t samples = kind_ == 6 ? 3 * w : w;
        const size_t bytes = kind_ == 4 ? (w + 7) / 8 : samples * sampleBytes;
        buffer_.resize(bytes);
        if (bytes > 0 && std::fread(buffer_.data(), 1, bytes, file_.get()) != bytes) {
            return false;
        }
        if (kind_ == 4) {
            for (size_t x = 0; x < w; ++x) {
                // A set bit is black, so it becomes grey level 0.
                grey[x] = (buffer_[x / 8] & (0x80u >> (x % 8))) != 0 ? 0 : 255;
            }
            return true;
        }
        auto sample = [&](size_t i) -> unsigned {
            // The high byte comes first: 0x12 and 0x34 make 0x1234.
            return sampleBytes == 2 ? (buffer_[2 * i] << 8u) | buffer_[2 * i + 1] : buffer_[i];
        };
        for (size_t x = 0; x < w; ++x) {
            grey[x] = kind_ == 5 ? scaled(sample(x))
                                 : luminance(scaled(sample(3 * x)), scaled(sample(3 * x + 1)),
                                             scaled(sample(3 * x + 2)));
        }
        return true;
    }

    bool readPlainRow(uint8_t* grey) {
        std::FILE* f = file_.get();
        // Rows are counted in pixels and not in lines of text, so a row may span several lines or
        // share one.
        for (int64_t x = 0; x < width_; ++x) {
            if (kind_ == 1) {
                // Plain PBM digits need no space between them.
                int c = std::fgetc(f);
                // number() would read "0110" as a single value; here it gives four pixels, 255, 0,
                // 0 and 255.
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
                grey[x] = c == '1' ? 0 : 255;
                continue;
            }
            int64_t v[3] = {};
            const int count = kind_ == 3 ? 3 : 1;
            for (int i = 0; i < count; ++i) {
                if (!number(v[i])) {
                    return false;
                }
            }
            // Limits the sample to the largest maximum value the header may state before it is
            // narrowed to unsigned.
            const auto s = [&](int i) { return scaled(static_cast<unsigned>(std::min<int64_t>(v[i], 65535))); };
            grey[x] = kind_ == 2 ? s(0) : luminance(s(0), s(1), s(2));
        }
        return true;
    }

    FileHandle file_;
    int kind_ = 0;
    unsigned maxval_ = 1;
    int64_t row_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<GreySource> openGreySource(const std::string& path, std::string& error) {
    std::FILE* opened = std::fopen(path.c_str(), "rbe");
    if (opened == nullptr) {
        error = "cannot open " + path + ": " + errorText(errno);
        return nullptr;
    }
    FileHandle file(opened, FileCloser{new char[streamBufferBytes]});
    // setvbuf has to come before the first read on the stream.
    std::setvbuf(file.get(), file.get_deleter().buffer, _IOFBF, streamBufferBytes);
    unsigned char signature[8] = {};
    const size_t got = std::fread(signature, 1, sizeof signature, file.get());
    // Tested before the rewind, which clears the error flag. A file shorter than the signature is
    // no error here; `got` tells how many bytes there are.
    if (std::ferror(file.get()) != 0) {
        error = "cannot read " + path + ": " + errorText(errno);
        return nullptr;
    }
    std::rewind(file.get());
    if (hasPngSignature(signature, got)) {
        auto source = std::make_unique<PngSource>();
        if (!source->open(std::move(file), error)) {
            error = path + ": " + error;
            return nullptr;
        }
        return source;
    }
    auto source = std::make_unique<PnmSource>();
    if (!source->open(std::move(file), error)) {
        error = path + ": " + error;
        return nullptr;
    }
    return source;
}

}  // namespace imgconv
