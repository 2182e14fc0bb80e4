// A batch's outputs between their last byte and their name: each is
// written whole to its temporary file beside its target, then the batch
// writes them out to the disk together and renames them into place.
//
// One fsync after another costs a batch a disk flush for every file, in
// sequence with the conversions (about a millisecond each on a real disk,
// more than a small file takes to convert). Here each file's writing out
// is started as soon as it is closed (sync_file_range), and when `limit`
// files are pending, or the batch ends, they are synced on several
// threads at once, which the file system folds into a few journal
// commits; each that synced is renamed into place, and the folders are
// synced once for the renames. A file still reaches the disk before it
// replaces the old one and before the batch says it is done, and a file
// that cannot be written out fails alone, under its own name.
//
// With `sync` false (--no-sync, for scratch work), files are renamed as
// soon as they are written, never synced.
#ifndef IMGFILTER_IMGCONV_PENDING_OUTPUTS_H
#define IMGFILTER_IMGCONV_PENDING_OUTPUTS_H

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace imgconv {

class PendingOutputs {
public:
    // `fail` is told "cannot write TARGET: why" for each output that cannot
    // be written out or renamed; it may be called on any thread.
    PendingOutputs(bool sync, size_t limit, std::function<void(const std::string&)> fail);
    PendingOutputs(const PendingOutputs&) = delete;
    PendingOutputs& operator=(const PendingOutputs&) = delete;
    ~PendingOutputs();  // removes the temporaries never settled

    [[nodiscard]] bool syncs() const { return sync_; }

    // Takes the temporary file `temporary`, closed and written whole, to
    // be renamed to `place`; `target` names the output in messages. When
    // `limit` outputs are pending, settles them on the calling thread.
    void add(std::string temporary, std::string place, std::string target);

    // Writes out and renames every output pending. Returns how many failed.
    size_t settle();

    // Outputs failed by settles so far.
    [[nodiscard]] size_t failed() const;

private:
    struct Output {
        std::string temporary;
        std::string place;
        std::string target;
    };

    size_t settleAll(std::vector<Output> outputs);

    const bool sync_;
    const size_t limit_;
    const std::function<void(const std::string&)> fail_;
    mutable std::mutex lock_;
    std::vector<Output> pending_;
    size_t failed_ = 0;
};

// Starts writing the open file `descriptor` out to the disk without waiting
// for it, so that the fsync that follows finds the work under way.
void startWritingOut(int descriptor);

}  // namespace imgconv

#endif
