// Saving a pixbuf as a 1-plane IMG file through the module's fltSave: each
// pixel is ink where its brightness (over white, where it is transparent)
// is below a threshold. Options: "threshold" (0-256, default 128: 0 saves
// all paper, 256 all ink), "x-dpi" and "y-dpi" (one resolution; default 300).
#ifndef IMGFILTER_GDK_PIXBUF_GEM_SAVER_H
#define IMGFILTER_GDK_PIXBUF_GEM_SAVER_H

#include <gdk-pixbuf/gdk-pixbuf-io.h>

namespace imgfilter::pixbuf {

gboolean saveToCallback(GdkPixbufSaveFunc saveFunction, gpointer user, GdkPixbuf* pixbuf,
                        gchar** keys, gchar** values, GError** error);
gboolean isSaveOptionSupported(const gchar* key);

}  // namespace imgfilter::pixbuf

#endif
