// The gdk-pixbuf loader module for GEM raster IMG files: the entry points
// gdk-pixbuf looks up (fill_info, fill_vtable) and the loading and saving
// functions they name, over the complete filter module.
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <cstdio>
#include <new>
#include <vector>

#include "host/gdk-pixbuf/failure_words.h"
#include "host/gdk-pixbuf/gem_saver.h"
#include "host/gdk-pixbuf/picture_loads.h"

namespace {

using imgfilter::pixbuf::IncrementalLoad;
using imgfilter::pixbuf::makeError;

bool readAll(FILE* file, std::vector<uint8_t>& bytes) {
    uint8_t chunk[64 * 1024];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    return std::ferror(file) == 0;
}

GdkPixbuf* loadFile(FILE* file, GError** error) {
    try {
        std::vector<uint8_t> bytes;
        if (!readAll(file, bytes)) {
            g_propagate_error(error, makeError(GDK_PIXBUF_ERROR_FAILED, "cannot read the file"));
            return nullptr;
        }
        return imgfilter::pixbuf::loadWholeFile(bytes, error);
    } catch (const std::bad_alloc&) {
        g_propagate_error(error, makeError(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                                           "out of memory for the file's bytes"));
        return nullptr;
    }
}

gpointer beginLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer user, GError** error) {
    return IncrementalLoad::begin({size, prepared, updated, user, nullptr}, error);
}

gboolean loadIncrement(gpointer context, const guchar* bytes, guint count, GError** error) {
    return static_cast<IncrementalLoad*>(context)->feed(bytes, count, error) ? TRUE : FALSE;
}

// The load goes away with the close, or once the call it was closed from
// (a notification's handler) has returned.
gboolean stopLoad(gpointer context, GError** error) {
    return static_cast<IncrementalLoad*>(context)->close(error) ? TRUE : FALSE;
}

// gdk-pixbuf picks the loader by the MIME type (imgfilter-gem.xml holds the
// full magic); these signatures serve where it sniffs by them instead:
// version 1 with a header of 8 or 9 big-endian words, or an XIMG header.
// In a mask, 'z' is a zero byte, ' ' a byte as given, '*' any byte.
GdkPixbufModulePattern signatures[] = {
    {const_cast<char*>("x\x01x\x08"), const_cast<char*>("z z "), 100},
    {const_cast<char*>("x\x01x\x09"), const_cast<char*>("z z "), 100},
    {const_cast<char*>("x\x01xxxxxxxxxxxxxxXIMG"), const_cast<char*>("z **************    "), 100},
    {nullptr, nullptr, 0}};

gchar* mimeTypes[] = {const_cast<gchar*>("image/x-gem"), nullptr};
gchar* extensions[] = {const_cast<gchar*>("img"), nullptr};

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->load = loadFile;
    module->begin_load = beginLoad;
    module->load_increment = loadIncrement;
    module->stop_load = stopLoad;
    module->save_to_callback = imgfilter::pixbuf::saveToCallback;
    module->is_save_option_supported = imgfilter::pixbuf::isSaveOptionSupported;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    info->name = const_cast<gchar*>("gem");
    info->signature = signatures;
    info->domain = nullptr;
    info->description = const_cast<gchar*>("GEM raster image");
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = nullptr;
}

}  // extern "C"
