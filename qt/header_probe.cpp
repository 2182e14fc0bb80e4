/*
 * Identifies an image by running the module's fltInfo over a few bytes peeked from a device.
 * describeHeader opens a module for that one call, and describeBytes presents the bytes to it as a
 * named file in a temporary memory kernel. The module and the kernel are both released before the
 * result reaches the caller.
 */
#include "qt/header_probe.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtGui/QImage>

namespace imgfilter::qt {

namespace {

// The most bytes fltInfo reads of a file (the exact module's probe; the
// complete module's needs 16), so a memory file of them is all it reads.
constexpr qint64 probeBytes = imgfilterProbeHeaderBytesExact;
constexpr char probeFileName[] = "header.img";

int32_t describeBytes(ImghostModule* module, const QByteArray& bytes, FltFileInfo& info) {
    ImghostMemoryKernel* files = imghostMemoryKernelCreate();
    if (files == nullptr) {
        return fltNoMemory;
    }
    int32_t result = fltNoMemory;
    // Nonzero means the file was added. Otherwise result keeps fltNoMemory, and the kernel is
    // destroyed on either path.
    if (imghostMemoryKernelAddFile(files, probeFileName, bytes.constData(),
                                   static_cast<size_t>(bytes.size())) != 0) {
        result = imghostInfoWith(module, files, probeFileName, &info);
    }
    imghostMemoryKernelDestroy(files);
    return result;
}

}  // namespace

ModuleHandle::ModuleHandle() {
    char reason[512] = "";
    module_ = imghostOpenModule(imghostProfileComplete, reason, sizeof reason);
    if (module_ == nullptr) {
        failure_ = QString::fromUtf8(reason);
    }
}

ModuleHandle::~ModuleHandle() {
    if (module_ != nullptr) {
        imghostCloseModule(module_);
    }
}

std::optional<FltFileInfo> describeHeader(QIODevice* device) {
    if (device == nullptr || !device->isReadable()) {
        return std::nullopt;
    }
    const QByteArray bytes = device->peek(probeBytes);
    const ModuleHandle module;
    FltFileInfo info{};
    // The null test must come first, since a module that failed to open cannot be asked.
    if (module.get() == nullptr || describeBytes(module.get(), bytes, info) != fltOk) {
        return std::nullopt;
    }
    return info;
}

QImage::Format imageFormatOf(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1: return QImage::Format_Mono;
        // QImage has no 4-bit format, so 4-bit pixels share Indexed8 and ImageBuilder widens them
        // to a byte each.
        case 4:
        case 8: return QImage::Format_Indexed8;
        default: return QImage::Format_RGB888;
    }
}

QString nameOf(const QIODevice* device) {
    // A null device also casts to null, so it gets the general name.
    const auto* file = qobject_cast<const QFile*>(device);
    return file != nullptr && !file->fileName().isEmpty() ? file->fileName()
                                                          : QStringLiteral("the image");
}

}  // namespace imgfilter::qt
