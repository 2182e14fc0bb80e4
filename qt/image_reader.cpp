#include "qt/image_reader.h"

#include <QtCore/QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "qt/header_probe.h"
#include "qt/host_words.h"
#include "qt/image_builder.h"

namespace imgfilter::qt {

namespace {

// The module reads a file in loads of this size.
constexpr uint32_t readBufferSize = 64 * 1024;

// The bytes of a device that can seek, from where the file starts, read
// where the module asks for them. A failed read ends the bytes there and
// is remembered, so that the load fails as unreadable rather than as a
// file cut short.
class DeviceSupply final : public host::ByteSupply {
public:
    explicit DeviceSupply(QIODevice* device) : device_(device), start_(device->pos()) {}
    size_t read(size_t offset, uint8_t* destination, size_t count) override;
    bool failed() const { return failed_; }

private:
    QIODevice* device_;
    qint64 start_;
    bool failed_ = false;
};

size_t DeviceSupply::read(size_t offset, uint8_t* destination, size_t count) {
    if (offset > static_cast<uint64_t>(INT64_MAX - start_) ||
        !device_->seek(start_ + static_cast<qint64>(offset))) {
        return 0;  // past the end
    }
    const qint64 got = device_->read(reinterpret_cast<char*>(destination),
                                     static_cast<qint64>(std::min<size_t>(count, INT32_MAX)));
    failed_ = failed_ || got < 0;
    return got < 0 ? 0 : static_cast<size_t>(got);
}

// The bytes of a device that cannot seek (a pipe, a socket), read whole.
class BufferSupply final : public host::ByteSupply {
public:
    explicit BufferSupply(QByteArray bytes) : bytes_(std::move(bytes)) {}
    size_t read(size_t offset, uint8_t* destination, size_t count) override;

private:
    QByteArray bytes_;
};

size_t BufferSupply::read(size_t offset, uint8_t* destination, size_t count) {
    const auto size = static_cast<size_t>(bytes_.size());
    if (offset >= size) {
        return 0;
    }
    const size_t length = std::min(count, size - offset);
    std::memcpy(destination, bytes_.constData() + offset, length);
    return length;
}

// The words of a run that failed: the module's, the builder's, or why the
// module could not be opened.
QString outcomeFailure(const host::DecodeOutcome& outcome, const ImageBuilder& builder,
                       const QString& name) {
    if (!outcome.moduleError.empty()) {
        return QString::fromStdString(outcome.moduleError);
    }
    if (!builder.failure().isEmpty()) {
        return builder.failure();
    }
    return failureWords(outcome.operation, outcome.result, name,
                        int64_t{outcome.linesDelivered} + 1, outcome.height);
}

bool decode(host::ByteSupply& supply, const QString& name, QSize scaledSize, QImage& image,
            QString& failure) {
    ImageBuilder builder(name, scaledSize);
    const host::DecodeOutcome outcome = host::runDecode(supply, builder, readBufferSize);
    if (outcome.result != fltOk || !builder.failure().isEmpty()) {
        failure = outcomeFailure(outcome, builder, name);
        return false;
    }
    image = builder.takeImage();
    if (image.isNull()) {
        failure = QStringLiteral("%1: the file has no lines").arg(name);
        return false;
    }
    if (scaledSize.isValid() && !scaledSize.isEmpty() && image.size() != scaledSize) {
        image = image.scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return true;
}

}  // namespace

bool readImage(QIODevice* device, QSize scaledSize, QImage& image, QString& failure) {
    const QString name = nameOf(device);
    if (device == nullptr || !device->isReadable()) {
        failure = QStringLiteral("cannot read %1").arg(name);
        return false;
    }
    if (device->isSequential()) {
        BufferSupply supply(device->readAll());
        return decode(supply, name, scaledSize, image, failure);
    }
    DeviceSupply supply(device);
    const bool read = decode(supply, name, scaledSize, image, failure);
    if (supply.failed()) {
        failure = QStringLiteral("cannot read %1: %2").arg(name, device->errorString());
        return false;
    }
    return read;
}

}  // namespace imgfilter::qt
