// The GIMP 2.10 file plug-in for GEM raster IMG files: its procedures,
// registered with GIMP when it queries the plug-in, and the one call GIMP
// makes to run each of them.
//
//   file-gem-load        opens a file (found by its header's first bytes,
//                        or by the *.img extension where no handler of
//                        higher priority claims it),
//   file-gem-load-thumb  the picture for the previews of GIMP's open
//                        dialog, a large one read at a fraction of its
//                        size,
//   file-gem-export      writes an image, with a dialog when run
//                        interactively and the same options as arguments.
//
// Failures come back as GIMP_PDB_EXECUTION_ERROR with imgconv's words as
// the error message, which GIMP shows in its error dialog and Script-Fu
// raises as "Procedure execution of file-gem-load failed: ...".

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <string>

#include "gimp/export_dialog.h"
#include "gimp/gem_export.h"
#include "gimp/gem_load.h"

namespace {

using imgfilter::gimp::ExportOptions;

constexpr char loadProcedure[] = "file-gem-load";
constexpr char thumbnailProcedure[] = "file-gem-load-thumb";
constexpr char exportProcedure[] = "file-gem-export";
constexpr char mimeType[] = "image/x-gem";
constexpr char author[] = "imgfilter";
constexpr char date[] = "2026";

// The header bytes GIMP looks for, in its magic notation (offset, type,
// value; an offset ending in '&' joins the next test to this one): version
// 0 to 3, a header of 8 to 255 words, fewer than 64 planes, a pattern of
// fewer than 256 bytes, the tests of the image/x-gem MIME type; or one of
// the extended headers' signatures at byte 16.
constexpr char headerMagic[] =
    "0&,short&0xfffc,0,2&,short&0xff00,0,2&,short,>7,4&,short&0xffc0,0,6,short&0xff00,0,"
    "0&,short&0xfffc,0,16,string,XIMG,"
    "0&,short&0xfffc,0,16,string,STTT,"
    "0&,short&0xfffc,0,16,string,TIMG";

// "*.img" also names disk images, as it does in the MIME database, where
// the glob weighs less than theirs: where another handler claims a file,
// it wins (GIMP prefers the lowest number; its handlers have 0).
constexpr gint handlerPriority = 1;

// GimpParamDef holds its texts as gchar*, though GIMP only reads them.
constexpr GimpParamDef parameter(GimpPDBArgType type, const char* name, const char* description) {
    return {type, const_cast<gchar*>(name), const_cast<gchar*>(description)};
}

const GimpParamDef loadArguments[] = {
    parameter(GIMP_PDB_INT32, "run-mode",
              "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
    parameter(GIMP_PDB_STRING, "filename", "The name of the file"),
    parameter(GIMP_PDB_STRING, "raw-filename", "The name as it was entered")};
const GimpParamDef loadResults[] = {parameter(GIMP_PDB_IMAGE, "image", "The image opened")};

const GimpParamDef thumbnailArguments[] = {
    parameter(GIMP_PDB_STRING, "filename", "The name of the file"),
    parameter(GIMP_PDB_INT32, "thumb-size",
              "The preview size asked for (GIMP scales the image to it)")};
const GimpParamDef thumbnailResults[] = {
    parameter(GIMP_PDB_IMAGE, "image", "The preview image"),
    parameter(GIMP_PDB_INT32, "image-width", "The file's width"),
    parameter(GIMP_PDB_INT32, "image-height", "The file's height"),
    parameter(GIMP_PDB_INT32, "image-type", "The layer's type"),
    parameter(GIMP_PDB_INT32, "num-layers", "The layers: 1")};

const GimpParamDef exportArguments[] = {
    parameter(GIMP_PDB_INT32, "run-mode",
              "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), "
              "RUN-WITH-LAST-VALS (2) }"),
    parameter(GIMP_PDB_IMAGE, "image", "The image"),
    parameter(GIMP_PDB_DRAWABLE, "drawable", "The drawable to export"),
    parameter(GIMP_PDB_STRING, "filename", "The name of the file"),
    parameter(GIMP_PDB_STRING, "raw-filename", "The name as it was entered"),
    parameter(GIMP_PDB_INT32, "depth",
              "0: by the image's mode (indexed at the fewest planes that hold its "
              "palette, RGB at 24, greyscale at 8); or 1, 2, 4, 8, 24"),
    parameter(GIMP_PDB_INT32, "threshold",
              "Depth 1: pixels below this percentage of lightness are ink (0-100, "
              "default 50)"),
    parameter(GIMP_PDB_INT32, "dither",
              "Depth 1: 1 for Floyd-Steinberg dithering, 0 for the threshold alone")};

// The arguments GIMP passes for every export: those before the options.
constexpr gint exportFixedArguments = 5;

void query() {
    gimp_install_procedure(loadProcedure, "Opens GEM raster IMG files",
                           "Opens GEM raster IMG files of 1 to 8 planes as indexed images with "
                           "the file's palette, and true-colour files as RGB.",
                           author, author, date, "GEM raster image", nullptr, GIMP_PLUGIN,
                           G_N_ELEMENTS(loadArguments), G_N_ELEMENTS(loadResults), loadArguments,
                           loadResults);
    gimp_register_file_handler_mime(loadProcedure, mimeType);
    gimp_register_magic_load_handler(loadProcedure, "img", "", headerMagic);
    gimp_register_file_handler_priority(loadProcedure, handlerPriority);

    gimp_install_procedure(thumbnailProcedure, "Previews GEM raster IMG files",
                           "The picture of a GEM raster IMG file for the open dialog's preview.",
                           author, author, date, nullptr, nullptr, GIMP_PLUGIN,
                           G_N_ELEMENTS(thumbnailArguments), G_N_ELEMENTS(thumbnailResults),
                           thumbnailArguments, thumbnailResults);
    gimp_register_thumbnail_loader(loadProcedure, thumbnailProcedure);

    gimp_install_procedure(exportProcedure, "Exports GEM raster IMG files",
                           "Exports an image as a GEM raster IMG file: indexed images at the "
                           "fewest planes with their palette, RGB at 24 bits, greyscale at 8 "
                           "planes, alpha over white paper; or at the depth chosen.",
                           author, author, date, "GEM raster image", "INDEXED*, GRAY*, RGB*",
                           GIMP_PLUGIN, G_N_ELEMENTS(exportArguments), 0, exportArguments, nullptr);
    gimp_register_file_handler_mime(exportProcedure, mimeType);
    gimp_register_save_handler(exportProcedure, "img", "");
}

// The values a run hands back: GIMP reads them after run() has returned,
// so they live as long as the plug-in.
struct Results {
    GimpParam values[6];
    std::string message;

    // The status alone, or an execution error with its message.
    gint finish(GimpPDBStatusType status) {
        values[0].type = GIMP_PDB_STATUS;
        values[0].data.d_status = status;
        return 1;
    }
    gint fail(const std::string& words) {
        message = words;
        finish(GIMP_PDB_EXECUTION_ERROR);
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = const_cast<gchar*>(message.c_str());
        return 2;
    }
    gint image(gint32 image) {
        finish(GIMP_PDB_SUCCESS);
        values[1].type = GIMP_PDB_IMAGE;
        values[1].data.d_image = image;
        return 2;
    }
    void integer(int at, gint32 value) {
        values[at].type = GIMP_PDB_INT32;
        values[at].data.d_int32 = value;
    }
};

gint runLoad(const GimpParam* arguments, gint count, Results& results) {
    if (count != G_N_ELEMENTS(loadArguments)) {
        return results.finish(GIMP_PDB_CALLING_ERROR);
    }
    const auto mode = static_cast<GimpRunMode>(arguments[0].data.d_int32);
    const auto loaded =
        imgfilter::gimp::loadImage(arguments[1].data.d_string, mode == GIMP_RUN_INTERACTIVE);
    return loaded.image == -1 ? results.fail(loaded.error) : results.image(loaded.image);
}

gint runThumbnail(const GimpParam* arguments, gint count, Results& results) {
    if (count != G_N_ELEMENTS(thumbnailArguments)) {
        return results.finish(GIMP_PDB_CALLING_ERROR);
    }
    const auto loaded =
        imgfilter::gimp::loadImage(arguments[0].data.d_string, false, arguments[1].data.d_int32);
    if (loaded.image == -1) {
        return results.fail(loaded.error);
    }
    results.image(loaded.image);
    results.integer(2, loaded.width);
    results.integer(3, loaded.height);
    results.integer(4, loaded.layerType);
    results.integer(5, 1);
    return 6;
}

// The options of an export: the arguments when run non-interactively
// (the defaults where they are left out), else the last ones used, shown
// in the dialog when interactive. False when the user cancelled.
bool chooseOptions(GimpRunMode mode, const GimpParam* arguments, gint count,
                   ExportOptions& options) {
    if (mode == GIMP_RUN_NONINTERACTIVE) {
        if (count == G_N_ELEMENTS(exportArguments)) {
            options.depth = arguments[5].data.d_int32;
            options.thresholdPercent = arguments[6].data.d_int32;
            options.dither = arguments[7].data.d_int32;
        }
        return true;
    }
    (void)gimp_get_data(exportProcedure, &options);
    if (mode == GIMP_RUN_INTERACTIVE &&
        !imgfilter::gimp::runExportDialog(options, exportProcedure)) {
        return false;
    }
    gimp_set_data(exportProcedure, &options, sizeof options);
    return true;
}

gint runExport(const GimpParam* arguments, gint count, Results& results) {
    if (count != exportFixedArguments && count != G_N_ELEMENTS(exportArguments)) {
        return results.finish(GIMP_PDB_CALLING_ERROR);
    }
    const auto mode = static_cast<GimpRunMode>(arguments[0].data.d_int32);
    gint32 image = arguments[1].data.d_image;
    gint32 drawable = arguments[2].data.d_drawable;
    // Interactively, GIMP flattens a copy of the image into what the
    // format holds (one layer of RGB, grey or indexed, perhaps with alpha).
    GimpExportReturn exported = GIMP_EXPORT_IGNORE;
    if (mode != GIMP_RUN_NONINTERACTIVE) {
        gimp_ui_init("file-gem", FALSE);
        exported =
            gimp_export_image(&image, &drawable, "IMG",
                              static_cast<GimpExportCapabilities>(
                                  GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                  GIMP_EXPORT_CAN_HANDLE_INDEXED | GIMP_EXPORT_CAN_HANDLE_ALPHA));
        if (exported == GIMP_EXPORT_CANCEL) {
            return results.finish(GIMP_PDB_CANCEL);
        }
    }
    ExportOptions options;
    std::string error;
    const bool chosen = chooseOptions(mode, arguments, count, options);
    const bool written = chosen && imgfilter::gimp::exportDrawable(
                                       image, drawable, arguments[3].data.d_string, options, error);
    if (exported == GIMP_EXPORT_EXPORT) {
        gimp_image_delete(image);  // the flattened copy
    }
    if (!chosen) {
        return results.finish(GIMP_PDB_CANCEL);
    }
    return written ? results.finish(GIMP_PDB_SUCCESS) : results.fail(error);
}

void run(const gchar* name, gint count, const GimpParam* arguments, gint* resultCount,
         GimpParam** resultValues) {
    static Results results;
    const std::string procedure = name;
    gegl_init(nullptr, nullptr);
    if (procedure == loadProcedure) {
        *resultCount = runLoad(arguments, count, results);
    } else if (procedure == thumbnailProcedure) {
        *resultCount = runThumbnail(arguments, count, results);
    } else if (procedure == exportProcedure) {
        *resultCount = runExport(arguments, count, results);
    } else {
        *resultCount = results.finish(GIMP_PDB_CALLING_ERROR);
    }
    *resultValues = results.values;
}

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

MAIN()
