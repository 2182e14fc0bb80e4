/*
 * Turns the lines of a running decode into a QImage. described() checks the header's size and
 * settles whether to shrink; the first line() then allocates the image, and each line is either
 * copied into its row or added to the Shrinker's sums. LineColours supplies palette colours to
 * both the colour table and the Shrinker. Lines must arrive in ascending order when shrinking,
 * because the sums hold one output row at a time. takeImage() ends the job by handing the image
 * over.
 */
#include "qt/image_builder.h"

#include <QtCore/QVector>
#include <QtGui/QImageIOHandler>

#include <algorithm>
#include <cstring>
#include <utility>

#include "qt/header_probe.h"
#include "qt/host_words.h"

namespace imgfilter::qt {

// ---- colours of a line

LineColours::LineColours(const ImghostPicture& picture) : depth_(picture.depth) {
    // Filling all 256 entries first means any 8-bit value can be looked up, even when the file's
    // palette is shorter.
    palette_.fill(qRgb(0, 0, 0));
    const int32_t count = std::clamp(picture.colourCount, 0, 256);
    for (int32_t value = 0; value < count; ++value) {
        const PaletteEntry& entry = picture.palette[value];
        palette_[static_cast<size_t>(value)] = qRgb(entry.red, entry.green, entry.blue);
    }
}

// Pixel x of a line: at 1 and 4 bits the leftmost in a byte's high bits,
// at 24 bits red, green and blue bytes.
QRgb LineColours::at(const uint8_t* line, int32_t x) const {
    // At 1 bit, x = 10 reads byte 1 shifted right by 5, its third bit from the left.
    switch (depth_) {
        case 1: return palette_[(line[x / 8] >> (7 - x % 8)) & 1U];
        case 4: return palette_[(line[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xFU];
        case 8: return palette_[line[x]];
        default: {
            const uint8_t* pixel = line + static_cast<ptrdiff_t>(x) * 3;
            return qRgb(pixel[0], pixel[1], pixel[2]);
        }
    }
}

// ---- shrinking

namespace {

// The row or column of `to` that row or column `at` of `from` falls in.
int32_t shrunkIndex(int64_t at, int64_t from, int64_t to) {
    // Shrinking 5 to 2 maps 0, 1, 2 to 0 and 3, 4 to 1. The product is 64-bit so it cannot
    // overflow, and as `to` is never larger than `from`, no target index is left without a source.
    return static_cast<int32_t>(at * to / from);
}

}  // namespace

// Keeps a reference to `into`, which must already have its final size and must outlive this
// object.
Shrinker::Shrinker(QSize from, QImage& into)
        : from_(from),
          into_(into),
          columnOf_(static_cast<size_t>(from.width())),
          columnWidth_(static_cast<size_t>(into.width()), 0),
          sums_(static_cast<size_t>(into.width()) * 3, 0) {
    for (int32_t x = 0; x < from.width(); ++x) {
        const int32_t column = shrunkIndex(x, from.width(), into.width());
        columnOf_[static_cast<size_t>(x)] = column;
        ++columnWidth_[static_cast<size_t>(column)];
    }
}

void Shrinker::addLine(const LineColours& colours, const uint8_t* line, int32_t index) {
    const int32_t row = shrunkIndex(index, from_.height(), into_.height());
    if (row != row_) {
        writeRow();
        row_ = row;
    }
    for (int32_t x = 0; x < from_.width(); ++x) {
        const QRgb colour = colours.at(line, x);
        uint64_t* sum = &sums_[static_cast<size_t>(columnOf_[static_cast<size_t>(x)]) * 3];
        sum[0] += static_cast<uint64_t>(qRed(colour));
        sum[1] += static_cast<uint64_t>(qGreen(colour));
        sum[2] += static_cast<uint64_t>(qBlue(colour));
    }
    ++rowHeight_;
    // No later line will change the row, so the last one is written here.
    if (index == from_.height() - 1) {
        writeRow();
    }
}

// Each pixel of the row the mean of its pixels, rounded to the nearest.
void Shrinker::writeRow() {
    uchar* pixel = into_.scanLine(row_);
    for (size_t column = 0; column < columnWidth_.size(); ++column) {
        // The number of source pixels under this output pixel. It must not be zero, which holds
        // because every column and every written row covers at least one. With 3 columns and 2
        // lines, a sum of 1000 gives (1000 + 3) / 6 = 167.
        const auto covered = static_cast<uint64_t>(columnWidth_[column] * rowHeight_);
        for (size_t channel = 0; channel < 3; ++channel) {
            uint64_t& sum = sums_[column * 3 + channel];
            *pixel++ = static_cast<uchar>((sum + covered / 2) / covered);
            // The sums are reused for the next row, so they restart from zero.
            sum = 0;
        }
    }
    rowHeight_ = 0;
}

// ---- the builder

namespace {

// The words for a picture past the pixel limit, which the plugin has no
// way to raise.
QString pixelLimitWords(const QString& name, int64_t width, int64_t height) {
    const std::string file = name.toStdString();
    return hostWords([&](char* text, size_t size) {
        return imghostPixelLimitText(file.c_str(), width, height, imghostDefaultMaxPixels(), text,
                                     size);
    });
}

// An inch is 254/10000 of a metre, so 300 dpi gives 11811.
int32_t dotsPerMetre(int32_t dotsPerInch) { return qRound(dotsPerInch * 10000.0 / 254.0); }

}  // namespace

ImageBuilder::ImageBuilder(QString name, QSize shrunkSize)
        : name_(std::move(name)), shrunkSize_(shrunkSize) {}

// Keeps the first reason only, so a later failure cannot hide the cause.
bool ImageBuilder::fail(const QString& words) {
    if (failure_.isEmpty()) {
        failure_ = words;
    }
    return false;
}

bool ImageBuilder::described(const FltFileInfo& info) {
    if (info.width <= 0 || info.height <= 0) {
        return fail(name_ + QStringLiteral(": ") + hostWords([&](char* text, size_t size) {
                        return imghostNoPixelsText(info.width, info.height, text, size);
                    }));
    }
    // Widened before multiplying, since the product of two int32 sizes can overflow 32 bits.
    if (int64_t{info.width} * info.height > imghostDefaultMaxPixels()) {
        return fail(pixelLimitWords(name_, info.width, info.height));
    }
    const QSize size(info.width, info.height);
    // Both sides must fit: for a 100 x 50 picture, a request for 200 x 20 is not shrunk here.
    // Clearing shrunkSize_ then makes createImage() build at full size, and the reader scales the
    // finished image.
    const bool shrinks = shrunkSize_.isValid() && !shrunkSize_.isEmpty() && shrunkSize_ != size &&
                         shrunkSize_.width() <= size.width() &&
                         shrunkSize_.height() <= size.height();
    if (!shrinks) {
        shrunkSize_ = QSize();
    }
    return true;
}

// Qt 6 refuses pictures past the reader's allocation limit
// (QImageReader::setAllocationLimit) here too.
bool ImageBuilder::allocate(QSize size, QImage::Format format) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const bool made = QImageIOHandler::allocateImage(size, format, &image_);
#else
    image_ = QImage(size, format);
    const bool made = !image_.isNull();
#endif
    if (!made) {
        image_ = QImage();
        return fail(QStringLiteral("%1: no memory for a picture of %2 x %3 pixels")
                        .arg(name_)
                        .arg(size.width())
                        .arg(size.height()));
    }
    return true;
}

bool ImageBuilder::createImage(const ImghostPicture& picture) {
    colours_.emplace(picture);
    lineDepth_ = picture.depth;
    lineWidth_ = picture.width;
    if (shrunkSize_.isValid()) {
        if (!allocate(shrunkSize_, QImage::Format_RGB888)) {
            return false;
        }
        // The image is allocated first because the Shrinker takes its width from it and writes
        // into it.
        shrinker_.emplace(QSize(picture.width, picture.height), image_);
    } else {
        const QImage::Format format = imageFormatOf(picture.depth);
        if (!allocate(QSize(picture.width, picture.height), format)) {
            return false;
        }
        if (format != QImage::Format_RGB888) {
            // Mono always gets two colours, and Indexed8 at least one. Entries beyond the file's
            // palette come out black.
            const int32_t count = picture.depth == 1 ? 2 : std::clamp(picture.colourCount, 1, 256);
            QVector<QRgb> table(count);
            for (int32_t value = 0; value < count; ++value) {
                table[value] = colours_->ofValue(static_cast<uint8_t>(value));
            }
            image_.setColorTable(table);
        }
    }
    // Unless both resolutions are positive, the image keeps QImage's default density.
    if (picture.xResolution > 0 && picture.yResolution > 0) {
        image_.setDotsPerMeterX(dotsPerMetre(picture.xResolution));
        image_.setDotsPerMeterY(dotsPerMetre(picture.yResolution));
    }
    return true;
}

// A line into its row: at 4 bits one pixel value a byte, else the
// line's bytes as they are (at 1 bit Mono's own order, the leftmost pixel
// in the high bit; at 24 red, green, blue), up to its last pixel.
void ImageBuilder::copyLine(const uint8_t* bytes, int32_t index) {
    uchar* row = image_.scanLine(index);
    const int32_t width = image_.width();
    if (lineDepth_ == 4) {
        for (int32_t x = 0; x < width; ++x) {
            // The even pixel is in the high half: byte 0xA5 becomes the values 10 and 5.
            row[x] = static_cast<uchar>((bytes[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xFU);
        }
        return;
    }
    // Rounded up to whole bytes: 10 pixels take 2 bytes at 1 bit and 30 at 24 bits. Any padding
    // after them in the line is not copied, so it cannot overrun the row.
    const size_t pixelBytes = (static_cast<size_t>(width) * static_cast<size_t>(lineDepth_) + 7) / 8;
    std::memcpy(row, bytes, pixelBytes);
}

bool ImageBuilder::line(const ImghostPicture& picture, const uint8_t* bytes, int32_t index) {
    // A null image_ marks the first line, the point where the picture's depth and palette are
    // taken.
    if (image_.isNull() && !createImage(picture)) {
        return false;
    }
    // The row and the Shrinker's tables were sized from the first line's picture, so a different
    // width would run past them.
    if (index < 0 || index >= picture.height || picture.width != lineWidth_) {
        return fail(QStringLiteral("%1: a line past the picture").arg(name_));
    }
    if (shrinker_) {
        shrinker_->addLine(*colours_, bytes, index);
    } else {
        copyLine(bytes, index);
    }
    return true;
}

QImage ImageBuilder::takeImage() {
    // The Shrinker refers to image_, so it goes before the image is moved out. If no line came,
    // the result is a null image.
    shrinker_.reset();
    return std::exchange(image_, QImage());
}

}  // namespace imgfilter::qt
