// Reading a picture from a QIODevice through the complete module: the
// module pulls the file's bytes from the device as it decodes (a device
// that cannot seek is read whole first), and the lines become a QImage
// (image_builder.h). A failure has imgconv's words, naming the file.
#ifndef IMGFILTER_QT_IMAGE_READER_H
#define IMGFILTER_QT_IMAGE_READER_H

#include <QtCore/QIODevice>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>

namespace imgfilter::qt {

// The picture at the device's position: at its own size, or at
// `scaledSize` when that is valid (smaller pictures are made as the lines
// arrive, larger ones scaled from the whole). Returns false with the
// words in `failure`.
bool readImage(QIODevice* device, QSize scaledSize, QImage& image, QString& failure);

}  // namespace imgfilter::qt

#endif
