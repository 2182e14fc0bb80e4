#include "host/session.h"

#include "host/facts/depth_rule.h"
#include "host/facts/line_bytes.h"

namespace imgfilter::host {

namespace {

// releaseRows receives no host parameter: the save running on this thread
// takes the call. Saves on one thread do not nest (a host routine does not
// start another save), so one pointer a thread is enough.
thread_local SaveSession* activeSave = nullptr;

}  // namespace

int64_t deliveredLineBytes(int32_t depth, int64_t width) { return imgfilterLineBytes(depth, width); }

int64_t savedRowBytes(int32_t depth, int64_t width) { return imgfilterSavedRowBytes(depth, width); }

int32_t probeHandle(const EntryPoints& module, int32_t handle, FltFileInfo& info) {
    FltInfoRequest request{};
    request.fileHandle = handle;
    request.fileInfo = &info;
    return module.info(&request);
}

int32_t probeFile(const EntryPoints& module, const char* fileName, FltFileInfo& info) {
    const int32_t handle = imgkernelOpenForHost(fileName);
    if (handle < 0) {
        return fltOpenFailed;
    }
    const int32_t result = probeHandle(module, handle, info);
    imgkernelCloseForHost(handle);
    return result;
}

// ---- loading ----------------------------------------------------------------

LoadSession::LoadSession(const EntryPoints& module, std::string fileName, const FltFileInfo& info,
                         int32_t bitmapDepth)
        : load_(module.load), fileName_(std::move(fileName)), info_(info) {
    bitmap_.width = info.width;
    bitmap_.height = info.height;
    bitmap_.bitsPerPixel = bitmapDepth;
    bitmap_.modeFlag = 2;
    request_.readBufferSize = 64 * 1024;
}

LoadSession::~LoadSession() { imgkernelReleasePalette(kernelPalette_); }

int32_t LoadSession::runWith(void* target, Invoke invoke) {
    target_ = target;
    invoke_ = invoke;
    request_.fileName = fileName_.c_str();
    request_.bitmap = &bitmap_;
    request_.fileInfo = &info_;
    request_.lineCallback = &LoadSession::deliver;
    request_.userData = reinterpret_cast<uintptr_t>(this);
    paletteBefore_ = bitmap_.palette;
    const int32_t result = load_(&request_);
    // The module leaves its palette with the host, also after a failure;
    // the session releases it when it ends. A load that failed before it
    // described the bitmap left the field as the host set it: that value
    // is not the module's.
    kernelPalette_ = modulePalette();
    loaded_ = true;
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    return result;
}

uintptr_t LoadSession::modulePalette() const {
    return bitmap_.palette != paletteBefore_ ? bitmap_.palette : 0;
}

const std::vector<PaletteEntry>& LoadSession::palette() {
    const uintptr_t value = loaded_ ? kernelPalette_ : modulePalette();
    if (!paletteRead_ && value != 0) {
        const int32_t count = imgkernelPaletteCount(value);
        const PaletteEntry* entries = imgkernelPaletteEntries(value);
        if (entries != nullptr && count > 0) {
            palette_.assign(entries, entries + count);
        }
        paletteRead_ = true;
    }
    return palette_;
}

int32_t IMGFILTER_CDECL LoadSession::deliver(FltFileInfo* info, HostBitmap* bitmap, uint8_t* line,
                                             int32_t flags, int32_t index, int32_t /*count*/,
                                             uintptr_t session) {
    auto* self = reinterpret_cast<LoadSession*>(session);
    // Nothing may unwind into the module.
    try {
        const DeliveredLine delivered{
            line,    static_cast<size_t>(deliveredLineBytes(info->bitsPerPixel, info->width)),
            index,   flags,
            *bitmap, *info};
        const int32_t result = self->invoke_(self->target_, delivered);
        if (result == fltOk) {
            ++self->delivered_;
        }
        return result;
    } catch (...) {
        self->failure_ = std::current_exception();
        return hostStopped;
    }
}

// ---- saving -----------------------------------------------------------------

SaveSession::SaveSession(const EntryPoints& module, std::string fileName, int32_t width,
                         int32_t height, int32_t depth, std::span<const PaletteEntry> palette)
        : save_(module.save),
          fileName_(std::move(fileName)),
          depth_(depth),
          palette_(palette.begin(), palette.end()),
          plainColours_(depth == 1 && palette.empty()) {
    bitmap_.width = width;
    bitmap_.height = height;
    bitmap_.bitsPerPixel = depth;
    bitmap_.colorCount = static_cast<int32_t>(palette_.size());
    bitmap_.palette = palette_.empty() ? 0 : reinterpret_cast<uintptr_t>(palette_.data());
    bitmap_.resolution = 300;
    if (plainColours_) {
        givePlainColours();
    }
    // One byte to spare, so that a row of width 0 still has an address;
    // a depth the module refuses gets that byte alone.
    row_.resize(static_cast<size_t>(savedRowBytes(depth, width)) + 1);
}

void SaveSession::note(char routine) {
    if (watch_ != nullptr) {
        watch_(watchTarget_, routine);
    }
}

int32_t SaveSession::runWith(void* target, Invoke invoke) {
    target_ = target;
    invoke_ = invoke;
    request_.fileName = fileName_.c_str();
    request_.bitmap = &bitmap_;
    request_.bitsPerPixel = depth_;
    request_.hostParam1 = reinterpret_cast<uintptr_t>(this);
    request_.prepareRows = &SaveSession::prepare;
    request_.releaseRows = &SaveSession::release;
    request_.fetchRow = &SaveSession::fetch;
    SaveSession* outer = activeSave;
    activeSave = this;
    const int32_t result = save_ == nullptr ? fltBadFormat : save_(&request_);
    activeSave = outer;
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    return result;
}

void SaveSession::setPolarity(uint8_t polarity) {
    record_[fltRowRecordPolarityOffset] = polarity;
    if (plainColours_) {
        givePlainColours();
    }
}

void SaveSession::givePlainColours() {
    // The module takes a pixel value without a colour as black, so a 1-bit
    // save without colours would be black on black. It has always meant
    // the plain file (0 white paper, 1 black ink as written), which the
    // module writes for these colours: the written values are the
    // delivered ones complemented when the row record says so.
    constexpr PaletteEntry white{255, 255, 255, 0};
    constexpr PaletteEntry black{0, 0, 0, 0};
    const bool complemented = record_[fltRowRecordPolarityOffset] != 0;
    palette_ = complemented ? std::vector<PaletteEntry>{black, white}
                            : std::vector<PaletteEntry>{white, black};
    bitmap_.colorCount = 2;
    bitmap_.palette = reinterpret_cast<uintptr_t>(palette_.data());
}

int32_t IMGFILTER_CDECL SaveSession::prepare(HostBitmap*, uintptr_t* state, int32_t, uintptr_t*,
                                             uint8_t** buffer, int32_t, uintptr_t session,
                                             uintptr_t, uint8_t** record) {
    auto* self = reinterpret_cast<SaveSession*>(session);
    try {
        self->note('P');
    } catch (...) {
        self->failure_ = std::current_exception();
        return hostStopped;
    }
    *state = 0;
    *buffer = self->row_.data();
    *record = self->record_;
    return self->prepareResult_;
}

int32_t IMGFILTER_CDECL SaveSession::fetch(HostBitmap*, uintptr_t, uint8_t* buffer, int32_t index,
                                           int32_t, uintptr_t, uintptr_t session, uintptr_t,
                                           uint8_t*) {
    auto* self = reinterpret_cast<SaveSession*>(session);
    try {
        self->note('F');
        const int32_t result = self->invoke_(self->target_, buffer, index);
        if (result == fltOk) {
            ++self->fetched_;
        }
        return result;
    } catch (...) {
        self->failure_ = std::current_exception();
        return hostStopped;
    }
}

int32_t IMGFILTER_CDECL SaveSession::release(HostBitmap*, uintptr_t*, uintptr_t*, uint8_t**,
                                             uint8_t**) {
    SaveSession* self = activeSave;
    if (self != nullptr) {
        try {
            self->note('R');
        } catch (...) {
            self->failure_ = std::current_exception();
        }
    }
    return 0;
}

}  // namespace imgfilter::host
