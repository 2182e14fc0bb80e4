// The plugin Qt finds in its imageformats/ folder: the format "img"
// (MIME type image/x-gem), read and written. A device is read only when
// its header is an IMG header, whatever the file's name, so that a disk
// image named .img is left to the handlers of other formats.
#ifndef IMGFILTER_QT_GEM_PLUGIN_H
#define IMGFILTER_QT_GEM_PLUGIN_H

#include <QtGui/QImageIOPlugin>

namespace imgfilter::qt {

class GemPlugin final : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "gem.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};

}  // namespace imgfilter::qt

#endif
