// The image-format handler Qt asks to read or write one IMG file on a
// device: canRead() by the header's bytes, read() at the file's size or at
// ScaledSize, write() at the depth of SubType or of the picture's format;
// Size, ImageFormat and Description answered from the header alone. A
// failure is logged (category imgfilter.gem) in imgconv's words, since a
// handler has no way to give QImageReader or QImageWriter its own
// errorString(), and read() or write() returns false.
#ifndef IMGFILTER_QT_GEM_HANDLER_H
#define IMGFILTER_QT_GEM_HANDLER_H

#include <QtCore/QByteArray>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtGui/QImageIOHandler>

namespace imgfilter::qt {

class GemHandler final : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage* image) override;
    bool write(const QImage& image) override;

    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;
    bool supportsOption(ImageOption option) const override;

    // True when the complete module takes the header at the device's
    // position for an IMG header; the device keeps its position.
    static bool canRead(QIODevice* device);

    // The words of the last failed read() or write(), empty after a
    // success.
    const QString& lastFailure() const { return lastFailure_; }

private:
    bool failed(const QString& words);

    QSize scaledSize_;
    QByteArray subType_;
    QString lastFailure_;
};

}  // namespace imgfilter::qt

#endif
