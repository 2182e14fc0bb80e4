#include "gimp/gem_load.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gimp/host_words.h"
#include "host/imgfilter_host.h"

namespace imgfilter::gimp {

namespace {

constexpr int32_t trueColourDepth = 24;
constexpr size_t rgbBytes = 3;

// The pixels of delivered lines, gathered into strips of rows that go into
// the layer's buffer one strip at a time: a strip a tile high fills whole
// tiles, and memory stays a strip whatever the height. With a step above
// 1 (a preview) the image holds every step-th pixel of every step-th line.
class ImageBuilder {
public:
    ImageBuilder(const char* fileName, bool showProgress, int32_t step)
            : fileName_(fileName), showProgress_(showProgress), step_(step) {}
    ~ImageBuilder();
    ImageBuilder(const ImageBuilder&) = delete;
    ImageBuilder& operator=(const ImageBuilder&) = delete;

    // Every line in order, top to bottom; false stops the load.
    bool line(const ImghostPicture& picture, const uint8_t* bytes, int32_t index);
    // The finished image (its last strip written), which the caller owns
    // from now on; -1 when no line came.
    gint32 finish();
    GimpImageType layerType() const { return layerType_; }

private:
    void create(const ImghostPicture& picture);
    void setColourMap(const ImghostPicture& picture, bool withBlack);
    void convert(const uint8_t* bytes, uint8_t* row);
    void flush();

    const char* fileName_;
    bool showProgress_;
    int32_t step_;
    int32_t nextLine_ = 0;  // the index of the line the module delivers next
    gint32 image_ = -1;
    GeglBuffer* buffer_ = nullptr;
    GimpImageType layerType_ = GIMP_INDEXED_IMAGE;
    int32_t width_ = 0;  // the image's: the picture's, or its preview's
    int32_t height_ = 0;
    int32_t depth_ = 0;
    // Pixel values past the file's palette (none in files the module
    // reads as it should) are shown black, an entry added after the
    // palette's own.
    int32_t colourCount_ = 0;
    bool blackAdded_ = false;
    ImghostPicture picture_{};
    size_t pixelBytes_ = 1;
    std::vector<uint8_t> strip_;
    int32_t stripRows_ = 0;
    int32_t stripTop_ = 0;
    int32_t rowsHeld_ = 0;
};

ImageBuilder::~ImageBuilder() {
    if (buffer_ != nullptr) {
        g_object_unref(buffer_);
    }
    if (image_ != -1) {
        gimp_image_delete(image_);  // a load that failed: nothing of it stays
    }
}

void ImageBuilder::setColourMap(const ImghostPicture& picture, bool withBlack) {
    std::vector<guchar> map;
    map.reserve(static_cast<size_t>(colourCount_ + 1) * rgbBytes);
    for (int32_t value = 0; value < colourCount_; ++value) {
        const PaletteEntry& entry = picture.palette[value];
        map.insert(map.end(), {entry.red, entry.green, entry.blue});
    }
    if (withBlack) {
        map.insert(map.end(), {0, 0, 0});
    }
    gimp_image_set_colormap(image_, map.data(), colourCount_ + (withBlack ? 1 : 0));
}

void ImageBuilder::create(const ImghostPicture& picture) {
    width_ = (picture.width + step_ - 1) / step_;
    height_ = (picture.height + step_ - 1) / step_;
    depth_ = picture.depth;
    const bool trueColour = depth_ == trueColourDepth;
    layerType_ = trueColour ? GIMP_RGB_IMAGE : GIMP_INDEXED_IMAGE;
    pixelBytes_ = trueColour ? rgbBytes : 1;
    image_ = gimp_image_new(width_, height_, trueColour ? GIMP_RGB : GIMP_INDEXED);
    gimp_image_set_filename(image_, fileName_);
    if (!trueColour) {
        picture_ = picture;
        colourCount_ = std::clamp(picture.colourCount, 0, 256);
        setColourMap(picture, colourCount_ == 0);
        blackAdded_ = colourCount_ == 0;
    }
    if (picture.xResolution > 0 && picture.yResolution > 0) {
        gimp_image_set_resolution(image_, picture.xResolution, picture.yResolution);
    }
    const gint32 layer = gimp_layer_new(image_, "Background", width_, height_, layerType_, 100,
                                        GIMP_LAYER_MODE_NORMAL);
    gimp_image_insert_layer(image_, layer, -1, 0);
    buffer_ = gimp_drawable_get_buffer(layer);
    stripRows_ = std::clamp(static_cast<int32_t>(gimp_tile_height()), 1, height_);
    strip_.resize(static_cast<size_t>(width_) * pixelBytes_ * static_cast<size_t>(stripRows_));
}

// One byte a pixel for an indexed layer (its pixel value), three for RGB.
void ImageBuilder::convert(const uint8_t* bytes, uint8_t* row) {
    if (depth_ == trueColourDepth) {
        for (int32_t x = 0; x < width_; ++x) {
            std::memcpy(row + static_cast<size_t>(x) * rgbBytes,
                        bytes + static_cast<size_t>(x) * static_cast<size_t>(step_) * rgbBytes,
                        rgbBytes);
        }
        return;
    }
    const int32_t perByte = 8 / depth_;
    const uint32_t mask = (1U << depth_) - 1;
    for (int32_t x = 0; x < width_; ++x) {
        const int32_t from = x * step_;
        const int32_t shift = (perByte - 1 - from % perByte) * depth_;
        const auto value = static_cast<int32_t>((bytes[from / perByte] >> shift) & mask);
        if (value < colourCount_) {
            row[x] = static_cast<uint8_t>(value);
            continue;
        }
        if (!blackAdded_) {
            setColourMap(picture_, true);
            blackAdded_ = true;
        }
        row[x] = static_cast<uint8_t>(colourCount_);
    }
}

void ImageBuilder::flush() {
    if (rowsHeld_ == 0) {
        return;
    }
    gegl_buffer_set(buffer_, GEGL_RECTANGLE(0, stripTop_, width_, rowsHeld_), 0, nullptr,
                    strip_.data(), GEGL_AUTO_ROWSTRIDE);
    stripTop_ += rowsHeld_;
    rowsHeld_ = 0;
    if (showProgress_) {
        gimp_progress_update(static_cast<gdouble>(stripTop_) / height_);
    }
}

bool ImageBuilder::line(const ImghostPicture& picture, const uint8_t* bytes, int32_t index) {
    if (image_ == -1) {
        create(picture);
    }
    if (index != nextLine_++) {
        return false;  // lines come in order; anything else is not this picture
    }
    if (index % step_ != 0) {
        return true;
    }
    if (index / step_ >= height_) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(width_) * pixelBytes_;
    convert(bytes, strip_.data() + static_cast<size_t>(rowsHeld_) * rowBytes);
    if (++rowsHeld_ == stripRows_) {
        flush();
    }
    return true;
}

gint32 ImageBuilder::finish() {
    flush();
    if (buffer_ != nullptr) {
        gegl_buffer_flush(buffer_);
    }
    const gint32 image = image_;
    image_ = -1;
    return image;
}

int32_t onLine(void* user, const ImghostPicture* picture, const uint8_t* line, int32_t index) {
    const bool goOn = static_cast<ImageBuilder*>(user)->line(*picture, line, index);
    return goOn ? int32_t{fltOk} : int32_t{imghostStopped};
}

// A file that is not there or is a folder, in imgconv's words (which
// name the system's reason), or empty: the module alone would say less.
std::string unreadable(const char* fileName) {
    GStatBuf status{};
    if (g_stat(fileName, &status) != 0) {
        return std::string("cannot open ") + fileName + ": " + g_strerror(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return std::string("cannot read ") + fileName + ": " + g_strerror(EISDIR);
    }
    return {};
}

// A header whose picture the plug-in does not take, or empty.
std::string refusedSize(const FltFileInfo& info, const char* fileName) {
    if (info.width <= 0 || info.height <= 0) {
        return std::string(fileName) + ": " + noPixelsWords(info.width, info.height) +
               ", which a GIMP image cannot hold";
    }
    if (int64_t{info.width} * info.height > imghostDefaultMaxPixels()) {
        return pixelLimitWords(fileName, info.width, info.height);
    }
    return {};
}

// A preview keeps at least this many times the size asked for of the
// picture's pixels, so that GIMP's own scaling to that size still
// smooths them.
constexpr int32_t previewSizeFactor = 2;

int32_t previewStep(const FltFileInfo& info, int32_t previewSize) {
    if (previewSize <= 0) {
        return 1;
    }
    const int32_t longest = std::max(info.width, info.height);
    return std::max(1, longest / (previewSizeFactor * previewSize));
}

}  // namespace

LoadedImage loadImage(const char* fileName, bool showProgress, int32_t previewSize) {
    LoadedImage loaded;
    const CompleteModule module;
    if (module.get() == nullptr) {
        loaded.error = module.why();
        return loaded;
    }
    loaded.error = unreadable(fileName);
    if (!loaded.error.empty()) {
        return loaded;
    }
    FltFileInfo info{};
    const int32_t described = imghostInfoWith(module.get(), nullptr, fileName, &info);
    if (described != fltOk) {
        loaded.error = failureWords(imgfilterOperationInfo, described, fileName);
        return loaded;
    }
    loaded.error = refusedSize(info, fileName);
    if (!loaded.error.empty()) {
        return loaded;
    }
    if (showProgress) {
        gimp_progress_init_printf("Opening '%s'", gimp_filename_to_utf8(fileName));
    }
    ImageBuilder builder(fileName, showProgress, previewStep(info, previewSize));
    int32_t lines = 0;
    const int32_t result = imghostLoadWith(module.get(), nullptr, fileName, &info, 0, &onLine,
                                           &builder, nullptr, &lines);
    if (result != fltOk) {
        loaded.error =
            failureWords(imgfilterOperationLoad, result, fileName, int64_t{lines} + 1, info.height);
        return loaded;  // the builder deletes the image made so far
    }
    loaded.image = builder.finish();
    if (loaded.image == -1) {
        loaded.error = std::string(fileName) + ": the file has no lines";
        return loaded;
    }
    loaded.width = info.width;
    loaded.height = info.height;
    loaded.layerType = builder.layerType();
    return loaded;
}

}  // namespace imgfilter::gimp
