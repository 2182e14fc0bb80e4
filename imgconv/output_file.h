// Output that appears under its name only when it is complete: bytes go to
// a temporary file in the target folder, written out to the disk, closed
// and renamed into place on commit. A file that is never committed is
// removed (also when a signal stops the process, see temporary_files.h),
// so a failed conversion leaves nothing under the output name. A symbolic
// link stays a link: the file it names is the one replaced, or made when
// it names none yet.
//
// An output that exists and is no regular file (a device such as
// /dev/null, a FIFO, or the file standard output goes to) is opened for
// writing only, as `cat > fifo` opens it (a FIFO waits there for its
// reader), written directly and never replaced; a folder is refused. A
// file that is replaced keeps its permissions.
#ifndef IMGFILTER_IMGCONV_OUTPUT_FILE_H
#define IMGFILTER_IMGCONV_OUTPUT_FILE_H

#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace imgconv {

class PendingOutputs;

// How the output is written: through stream(), or by a writer that opens
// the file itself by pathToWrite() (the module's fltSave).
enum class OutputUse { stream, byName };

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // discards an uncommitted file

    // False, with "cannot write TARGET: Is a directory", for an output
    // that cannot be written whatever the input: checked before any work.
    static bool checkTarget(const std::string& target, std::string& error);

    // Creates the temporary file beside `target` (or takes standard output
    // for "-", which a writer by name reaches through a temporary file as
    // it reaches a special file, or opens a special file as it is). A new file gets
    // `newFileMode`, a replaced one the mode it had. On failure returns
    // false with "cannot create TARGET: why".
    bool create(const std::string& target, mode_t newFileMode, OutputUse use, std::string& error);

    // The name a writer that opens the file itself writes to: always a
    // temporary file. The module opens its file read and write, which a
    // FIFO would let through without a reader (the bytes then lost), so
    // for a special file it writes a temporary in temporaryFolder(), which
    // commit() copies into the special file.
    const std::string& pathToWrite() const { return temporary_; }
    // The open stream (OutputUse::stream).
    std::FILE* stream() const { return stream_; }

    // Writes the file out, closes it (a failed close fails the commit) and
    // renames it into place. On failure the temporary file is removed and
    // the reason given as "cannot write TARGET: why". With `later`, a
    // temporary file is closed and handed to it, which writes it out and
    // renames it with the batch's others (standard output and special
    // files are written as without).
    bool commit(std::string& error, PendingOutputs* later = nullptr);
    void discard();

private:
    bool takeStandardOutput(OutputUse use, std::string& error);
    bool createTemporary(const std::string& place, const struct ::stat* existing, mode_t mode,
                         OutputUse use, std::string& error);
    bool createForLink(mode_t mode, OutputUse use, std::string& error);
    bool openDirectly(OutputUse use, std::string& error);
    bool openStream(int descriptor, std::string& error);
    bool createCopySource(std::string& error);
    bool flushStandardOutput(std::string& error);
    bool closeStream(bool later, std::string& error);
    bool copyIntoTarget(std::string& error);
    bool syncWrittenByName(std::string& error);
    bool failed(const std::string& what, int reason, std::string& error);

    std::string target_;  // as named
    std::string place_;   // where the temporary is renamed to (a link's target)
    std::string temporary_;
    std::FILE* stream_ = nullptr;
    int directDescriptor_ = -1;  // a special file, written from the temporary on commit
    bool toStandardOutput_ = false;
    bool direct_ = false;
};

// The folder of `path`: "." for a bare name.
std::string folderOf(const std::string& path);

// The process's file creation mask, read once before any thread starts.
mode_t creationMode();

// True once a conversion has said that standard output cannot be written
// (a job's own failure message), so that closing it at the end does not
// say it a second time.
bool standardOutputFailureSaid();
void noteStandardOutputFailureSaid();

}  // namespace imgconv

#endif
