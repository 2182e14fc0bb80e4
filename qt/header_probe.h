// What the plugin asks of a file before, or instead of, decoding it: the
// complete module, opened for the length of one job (ModuleHandle), and
// fltInfo of the header bytes at a device's position, read without moving
// it (describeHeader), which is how the plugin tells an IMG file by its
// content.
#ifndef IMGFILTER_QT_HEADER_PROBE_H
#define IMGFILTER_QT_HEADER_PROBE_H

#include <QtCore/QIODevice>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <optional>

#include "host/imgfilter_host.h"

namespace imgfilter::qt {

// The complete module while the handle lives; null, with the reason,
// where it cannot be opened.
class ModuleHandle {
public:
    ModuleHandle();
    ~ModuleHandle();
    ModuleHandle(const ModuleHandle&) = delete;
    ModuleHandle& operator=(const ModuleHandle&) = delete;

    ImghostModule* get() const { return module_; }
    // Why the module could not be opened (empty when it was).
    const QString& failure() const { return failure_; }

private:
    ImghostModule* module_ = nullptr;
    QString failure_;
};

// fltInfo's description of the header at the device's position, or none
// where the complete module does not take it for an IMG header (or the
// device is not open for reading). The device keeps its position.
std::optional<FltFileInfo> describeHeader(QIODevice* device);

// The QImage format a file of `bitsPerPixel` (as fltInfo and the load give
// it: 1, 4, 8 or 24) is read into: Mono, Indexed8 with the file's palette,
// or RGB888.
QImage::Format imageFormatOf(int32_t bitsPerPixel);

// The name a device's file goes by in failure words: its path, when it is
// a file, else "the image".
QString nameOf(const QIODevice* device);

}  // namespace imgfilter::qt

#endif
