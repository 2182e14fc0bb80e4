// Writing a QImage to a QIODevice as an IMG file through the complete
// module's fltSave, at the depth a SubType asks for or the one that fits
// the picture's format: an indexed picture (Mono, Indexed8) at the fewest
// planes that hold the values it uses, with its colour table as the
// palette; greys at 8 planes; any other at 24 bits. A failure has
// imgconv's words, naming the file.
#ifndef IMGFILTER_QT_IMAGE_WRITER_H
#define IMGFILTER_QT_IMAGE_WRITER_H

#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QImage>

namespace imgfilter::qt {

// The SubType values a write takes: "auto" (the fewest planes that hold
// the picture without loss, by the depth rule every host follows), and
// the depths 1, 2, 4, 8 and 24. 1 is the ink rule for a picture of more
// than two values; 2, 4 and 8 keep an indexed picture's palette where it
// fits and count the colours otherwise, refusing a picture of more.
QList<QByteArray> writeSubTypes();

// Writes `image` to `device` at `subType` (empty: by the picture's
// format). Returns false with the words in `failure`.
bool writeImage(const QImage& image, const QByteArray& subType, QIODevice* device,
                QString& failure);

}  // namespace imgfilter::qt

#endif
