// A host's side of the filter module, written once: the records of fltInfo,
// fltLoad and fltSave built at the layout of the target, the routines the
// module calls back (line callback, prepare/fetch/release rows) bound to
// C++ callables, and the palette the module leaves with the host released
// when the session ends.
//
// Sessions work with any kernel: the stand-in over files, a MemoryKernel,
// or a kernel a host installs itself (host/kernel/imgkernel.h). A callable
// must not let an exception into the module: the session catches it, stops
// the operation with hostStopped, and throws it again once the entry point
// has returned and every record is consistent.
#ifndef IMGFILTER_HOST_SESSION_H
#define IMGFILTER_HOST_SESSION_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "filter/records.h"
#include "host/kernel/imgkernel.h"

namespace imgfilter::host {

using InfoEntry = int32_t(IMGFILTER_CDECL*)(FltInfoRequest*);
using LoadEntry = int32_t(IMGFILTER_CDECL*)(FltLoadRequest*);
using SaveEntry = int32_t(IMGFILTER_CDECL*)(FltSaveRequest*);

// A module's entry points, however the host bound them: linked in, or
// resolved from a loaded library (host/module_library.h).
struct EntryPoints {
    InfoEntry info = nullptr;
    LoadEntry load = nullptr;
    SaveEntry save = nullptr;  // null for a module that cannot write
};

// The result a session's routines give to stop a load or a save. The
// module passes it back unchanged, and no module result has this value.
constexpr int32_t hostStopped = -1000;

// The bytes of one line the module delivers at a depth (1, 4, 8 or 24
// bits per pixel) and width; 0 for any other depth or a negative width
// (imgfilterLineBytes, host/facts/line_bytes.h, which every host shares).
[[nodiscard]] int64_t deliveredLineBytes(int32_t depth, int64_t width);

// The bytes of one row fltSave fetches at a depth (1, 2, 4, 8 or 24 bits
// per pixel) and width; 0 for any other depth or a negative width
// (imgfilterSavedRowBytes, host/facts/depth_rule.h).
[[nodiscard]] int64_t savedRowBytes(int32_t depth, int64_t width);

// The bytes of one row of a 1-bit save.
[[nodiscard]] inline int64_t savedRowBytes(int64_t width) { return savedRowBytes(1, width); }

// fltInfo as a host calls it: opens the file (imgkernelOpenForHost), probes
// it, closes it. fltOpenFailed when the file cannot be opened.
int32_t probeFile(const EntryPoints& module, const char* fileName, FltFileInfo& info);
// fltInfo on a handle the caller opened and closes.
int32_t probeHandle(const EntryPoints& module, int32_t handle, FltFileInfo& info);

// One line as the module hands it over.
struct DeliveredLine {
    const uint8_t* bytes;
    size_t size;                  // deliveredLineBytes of the file's depth and width
    int32_t index;                // 0 for the first line
    int32_t flags;                // fltLineFlags...
    const HostBitmap& bitmap;     // as the module described it
    const FltFileInfo& fileInfo;  // the record the load read
};

// A load of one file at the description fltInfo gave.
class LoadSession {
public:
    // A host bitmap of `bitmapDepth` bits per pixel (the module takes 1, 4,
    // 8, 16, 24 and 32) of the file's size, with HostBitmap.modeFlag 2
    // (no rows are stored in the bitmap).
    LoadSession(const EntryPoints& module, std::string fileName, const FltFileInfo& info,
                int32_t bitmapDepth = 8);
    ~LoadSession();
    LoadSession(const LoadSession&) = delete;
    LoadSession& operator=(const LoadSession&) = delete;

    // The records as they go to the module, for a host or a test that
    // wants them otherwise (fileName, bitmap and fileInfo point into the
    // session and are set again by run()).
    FltLoadRequest& request() { return request_; }
    HostBitmap& bitmap() { return bitmap_; }
    FltFileInfo& fileInfo() { return info_; }
    void setReadBufferSize(uint32_t size) { request_.readBufferSize = size; }

    // Runs fltLoad, handing each line to onLine(const DeliveredLine&),
    // which returns fltOk to go on (any other value stops the load and is
    // the load's result). Returns the module's result. Once per session.
    template <typename OnLine>
    int32_t run(OnLine&& onLine) {
        using Target = std::remove_reference_t<OnLine>;
        return runWith(&onLine, [](void* target, const DeliveredLine& line) -> int32_t {
            return (*static_cast<Target*>(target))(line);
        });
    }

    // How many lines were delivered, and the palette the module made (its
    // entries; empty for true colour or a load that failed before it),
    // during the load from the first line on and after it. The kernel's
    // palette is released with the session.
    [[nodiscard]] int32_t linesDelivered() const { return delivered_; }
    [[nodiscard]] const std::vector<PaletteEntry>& palette();

private:
    using Invoke = int32_t (*)(void* target, const DeliveredLine& line);
    int32_t runWith(void* target, Invoke invoke);
    static int32_t IMGFILTER_CDECL deliver(FltFileInfo* info, HostBitmap* bitmap, uint8_t* line,
                                           int32_t flags, int32_t index, int32_t count,
                                           uintptr_t session);

    LoadEntry load_;
    std::string fileName_;
    FltFileInfo info_;
    HostBitmap bitmap_{};
    FltLoadRequest request_{};
    void* target_ = nullptr;
    Invoke invoke_ = nullptr;
    std::exception_ptr failure_;
    int32_t delivered_ = 0;
    // The palette the module made: HostBitmap.palette once the module has
    // changed it from what the host had there (paletteBefore_).
    [[nodiscard]] uintptr_t modulePalette() const;
    uintptr_t paletteBefore_ = 0;
    uintptr_t kernelPalette_ = 0;
    bool loaded_ = false;
    std::vector<PaletteEntry> palette_;
    bool paletteRead_ = false;
};

// A save of one picture: 1 bit per pixel unless the session is given
// another depth (2, 4, 8: pixel values; 24: red, green, blue) and, for 1
// to 8, the colour of each pixel value. The palette is copied: the
// session's copy is what HostBitmap.palette points at during the save. A
// 1-bit save given no colours is the plain file, white paper and black
// ink as written: the session gives the module those two colours.
class SaveSession {
public:
    SaveSession(const EntryPoints& module, std::string fileName, int32_t width, int32_t height,
                int32_t depth = 1, std::span<const PaletteEntry> palette = {});
    SaveSession(const SaveSession&) = delete;
    SaveSession& operator=(const SaveSession&) = delete;

    FltSaveRequest& request() { return request_; }
    HostBitmap& bitmap() { return bitmap_; }
    void setResolution(int32_t dotsPerInch) { bitmap_.resolution = dotsPerInch; }
    void setRowOrder(int32_t rowOrder) { bitmap_.rowOrder = rowOrder; }
    // The row record's polarity byte: 0 stores set bits as they are.
    void setPolarity(uint8_t polarity);
    // What prepareRows reports (1: go on; anything else ends the save).
    void setPrepareResult(int32_t result) { prepareResult_ = result; }

    // Host routines as they are called, for a host that watches the order:
    // 'P' prepare, 'F' fetch, 'R' release.
    template <typename OnRoutine>
    void watchRoutines(OnRoutine& onRoutine) {
        watchTarget_ = &onRoutine;
        watch_ = [](void* target, char routine) { (*static_cast<OnRoutine*>(target))(routine); };
    }

    // Runs fltSave; fetchRow(uint8_t* row, int32_t index) fills the row's
    // savedRowBytes(depth, width) bytes and returns fltOk, or another value
    // that ends the save. Returns the module's result. Once per session.
    template <typename FetchRow>
    int32_t run(FetchRow&& fetchRow) {
        using Target = std::remove_reference_t<FetchRow>;
        return runWith(&fetchRow, [](void* target, uint8_t* row, int32_t index) -> int32_t {
            return (*static_cast<Target*>(target))(row, index);
        });
    }

    [[nodiscard]] int32_t rowsFetched() const { return fetched_; }

private:
    using Invoke = int32_t (*)(void* target, uint8_t* row, int32_t index);
    int32_t runWith(void* target, Invoke invoke);
    void note(char routine);
    void givePlainColours();
    static int32_t IMGFILTER_CDECL prepare(HostBitmap*, uintptr_t* state, int32_t, uintptr_t*,
                                           uint8_t** buffer, int32_t, uintptr_t session, uintptr_t,
                                           uint8_t** record);
    static int32_t IMGFILTER_CDECL fetch(HostBitmap*, uintptr_t, uint8_t* buffer, int32_t index,
                                         int32_t, uintptr_t, uintptr_t session, uintptr_t,
                                         uint8_t*);
    static int32_t IMGFILTER_CDECL release(HostBitmap*, uintptr_t*, uintptr_t*, uint8_t**,
                                           uint8_t**);

    SaveEntry save_;
    std::string fileName_;
    int32_t depth_;
    std::vector<PaletteEntry> palette_;
    bool plainColours_;  // a 1-bit save given no colours: white and black as written
    HostBitmap bitmap_{};
    FltSaveRequest request_{};
    std::vector<uint8_t> row_;
    uint8_t record_[16] = {};
    int32_t prepareResult_ = 1;
    void* target_ = nullptr;
    Invoke invoke_ = nullptr;
    void* watchTarget_ = nullptr;
    void (*watch_)(void*, char) = nullptr;
    std::exception_ptr failure_;
    int32_t fetched_ = 0;
};

}  // namespace imgfilter::host

#endif
