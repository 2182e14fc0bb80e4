// Output that appears under its name only when it is complete: bytes go to
// a temporary file in the target folder, renamed into place on commit. A
// file that is never committed is removed, so a failed conversion leaves
// nothing under the output name.
#ifndef IMGFILTER_TOOLS_IMGCONV_OUTPUT_FILE_H
#define IMGFILTER_TOOLS_IMGCONV_OUTPUT_FILE_H

#include <cstdio>
#include <string>

#include <sys/types.h>

namespace imgconv {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // discards an uncommitted file

    // Creates the temporary file beside `target` (or takes standard output
    // for "-"). On failure returns false with "cannot create TARGET: why".
    bool create(const std::string& target, mode_t mode, std::string& error);

    // The temporary file's name, for writers that open files by name.
    const std::string& temporaryPath() const { return temporary_; }
    // The open stream (for writers that take a FILE*). Null after
    // closeStream().
    std::FILE* stream() const { return stream_; }
    // Closes the stream but keeps the file, for writers that open it
    // themselves by name.
    void closeStream();

    // Flushes, closes and renames into place. On failure the temporary
    // file is removed and the reason given as "cannot write TARGET: why".
    bool commit(std::string& error);
    void discard();

private:
    std::string target_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
    bool toStandardOutput_ = false;
    mode_t mode_ = 0644;
};

// The process's file creation mask, read once before any thread starts.
mode_t creationMode();

}  // namespace imgconv

#endif
