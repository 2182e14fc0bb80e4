// The export dialog: the depth (by the image's mode, or 1, 2, 4, 8 or 24
// planes) and, for 1 plane, the threshold and dithering.
#ifndef IMGFILTER_GIMP_EXPORT_DIALOG_H
#define IMGFILTER_GIMP_EXPORT_DIALOG_H

#include "gimp/gem_export.h"

namespace imgfilter::gimp {

// Shows the dialog with `options` set (gimp_ui_init called before); true
// when the user chose Export, `options` then holding the choices.
bool runExportDialog(ExportOptions& options, const char* procedureName);

}  // namespace imgfilter::gimp

#endif
