// Saving a pixbuf as an IMG file through the module's fltSave. Options:
// "depth" ("auto", the default, or 1, 2, 4, 8, 24): auto writes the
// smallest depth that holds the pixbuf's colours without loss, by the
// depth rule every host follows (host/facts/depth_rule.h); 2, 4 and 8 that
// many planes, refused for a pixbuf of more colours; 24 true colour; 1 the
// ink rule: a pixel is ink where its grey is below "threshold" (0-256,
// default 128: 0 saves all paper, 256 all ink; a threshold alone means
// depth 1). Transparent pixels are laid over white paper first. "x-dpi"
// and "y-dpi" give the one resolution (default 300).
#ifndef IMGFILTER_GDK_PIXBUF_GEM_SAVER_H
#define IMGFILTER_GDK_PIXBUF_GEM_SAVER_H

#include <gdk-pixbuf/gdk-pixbuf-io.h>

namespace imgfilter::pixbuf {

gboolean saveToCallback(GdkPixbufSaveFunc saveFunction, gpointer user, GdkPixbuf* pixbuf,
                        gchar** keys, gchar** values, GError** error);
gboolean isSaveOptionSupported(const gchar* key);

}  // namespace imgfilter::pixbuf

#endif
