#include "qt/gem_plugin.h"

#include "qt/gem_handler.h"

namespace imgfilter::qt {

namespace {

constexpr char formatName[] = "img";

}  // namespace

// Without a device Qt asks what the format can do at all; with one, what
// can be done with that device: reading where its content is IMG (the
// name given, "img" by the file's suffix, counts for nothing), writing
// where the format was asked for and the device is writable or not open
// yet (QImageWriter asks before it opens its file).
QImageIOPlugin::Capabilities GemPlugin::capabilities(QIODevice* device,
                                                     const QByteArray& format) const {
    const bool named = format == formatName;
    if (!named && !format.isEmpty()) {
        return {};
    }
    if (device == nullptr) {
        return named ? Capabilities(CanRead | CanWrite) : Capabilities();
    }
    Capabilities capabilities;
    if (device->isReadable() && GemHandler::canRead(device)) {
        capabilities |= CanRead;
    }
    if (named && (!device->isOpen() || device->isWritable())) {
        capabilities |= CanWrite;
    }
    return capabilities;
}

QImageIOHandler* GemPlugin::create(QIODevice* device, const QByteArray& format) const {
    auto* handler = new GemHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray(formatName) : format);
    return handler;
}

}  // namespace imgfilter::qt
