// Opening an IMG file as a GIMP image, through the complete filter module
// by way of the host library.
//
// The picture comes as the module delivers it: files of 1 to 8 planes as
// an indexed image with the file's palette (a 1-plane file's is white and
// black unless its XIMG header says otherwise), true-colour files (15 to
// 32 planes) as RGB; the file's resolution becomes the image's, each
// direction its own (low-resolution Atari modes have pixels twice as tall
// as wide). A picture past the pixel limit every host applies
// (imgfilterDefaultMaxPixels) is refused from the header, before anything
// is allocated, and a file that is damaged or ends part-way fails with
// imgconv's words, the image made so far deleted: GIMP shows them after
// "Opening 'FILE' failed:".
#ifndef IMGFILTER_GIMP_GEM_LOAD_H
#define IMGFILTER_GIMP_GEM_LOAD_H

#include <libgimp/gimp.h>

#include <string>

namespace imgfilter::gimp {

struct LoadedImage {
    gint32 image = -1;  // -1 when the load failed
    gint32 width = 0;   // the file's, as a thumbnail loader reports them
    gint32 height = 0;
    GimpImageType layerType = GIMP_INDEXED_IMAGE;
    std::string error;  // imgconv's words for a failure, else empty
};

// Loads `fileName` into a new image, showing progress when `showProgress`.
// With a `previewSize` above 0 (a preview of that many pixels a side), a
// picture more than twice that size is read into an image of every n-th
// pixel of every n-th line, n the largest that keeps it at least twice
// the size: a preview of a large file takes no memory for the whole
// picture.
LoadedImage loadImage(const char* fileName, bool showProgress, int32_t previewSize = 0);

}  // namespace imgfilter::gimp

#endif
