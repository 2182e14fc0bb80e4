/*
 * Answers Qt's image I/O calls for one device by passing the work on: header questions to
 * describeHeader, decoding to readImage, encoding to writeImage. setOption() only stores a scaled
 * size and a subtype, which the next read() or write() hands over, so they must be set before it.
 * Both calls send their failure words through failed(), and lastFailure() keeps them until a later
 * success clears them.
 */
#include "qt/gem_handler.h"

#include <QtCore/QLoggingCategory>
#include <QtGui/QImage>

#include "qt/header_probe.h"
#include "qt/image_reader.h"
#include "qt/image_writer.h"

namespace imgfilter::qt {

namespace {

Q_LOGGING_CATEGORY(gemLog, "imgfilter.gem", QtWarningMsg)

// What Description says of a file, from its header: "Key: value" pairs
// apart by blank lines, as QImageReader::text() reads them.
QString headerDescription(const FltFileInfo& info) {
    return QStringLiteral("Size: %1 x %2\n\nDepth: %3 bits per pixel\n\nResolution: %4 x %5 dpi")
        .arg(info.width)
        .arg(info.height)
        .arg(info.bitsPerPixel)
        .arg(info.xResolution)
        .arg(info.yResolution);
}

}  // namespace

bool GemHandler::canRead(QIODevice* device) { return describeHeader(device).has_value(); }

bool GemHandler::canRead() const {
    if (!canRead(device())) {
        return false;
    }
    setFormat("img");
    return true;
}

// The result is always false, so a caller can record, log and return a failure in one statement.
bool GemHandler::failed(const QString& words) {
    lastFailure_ = words;
    qCWarning(gemLog, "%s", qUtf8Printable(words));
    return false;
}

bool GemHandler::read(QImage* image) {
    QImage picture;
    QString failure;
    // The null test short-circuits, so the device is left alone when there is nowhere to put the
    // picture. Decoding into a local keeps the caller's image unchanged on failure.
    if (image == nullptr || !readImage(device(), scaledSize_, picture, failure)) {
        return failed(image == nullptr ? QStringLiteral("no image to read into") : failure);
    }
    *image = picture;
    lastFailure_.clear();
    return true;
}

bool GemHandler::write(const QImage& image) {
    QString failure;
    if (!writeImage(image, subType_, device(), failure)) {
        return failed(failure);
    }
    lastFailure_.clear();
    return true;
}

QVariant GemHandler::option(ImageOption option) const {
    switch (option) {
        case Size:
        case ImageFormat:
        case Description: {
            // Each of these queries parses the header afresh; one that is not IMG gives an invalid
            // QVariant.
            const auto info = describeHeader(device());
            if (!info) {
                return {};
            }
            if (option == Size) {
                return QSize(info->width, info->height);
            }
            if (option == ImageFormat) {
                return imageFormatOf(info->bitsPerPixel);
            }
            return headerDescription(*info);
        }
        case ScaledSize: return scaledSize_;
        case SubType: return subType_;
        case SupportedSubTypes: return QVariant::fromValue(writeSubTypes());
        default: return {};
    }
}

void GemHandler::setOption(ImageOption option, const QVariant& value) {
    if (option == ScaledSize) {
        // A value that holds no size becomes an invalid QSize, which readImage takes as no
        // scaling.
        scaledSize_ = value.toSize();
    } else if (option == SubType) {
        subType_ = value.toByteArray().toLower();
    }
}

bool GemHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat || option == Description ||
           option == ScaledSize || option == SubType || option == SupportedSubTypes;
}

}  // namespace imgfilter::qt
