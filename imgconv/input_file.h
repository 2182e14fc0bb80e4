// An input as imgconv reads it: a regular file, by its name, or standard
// input ("-"). A FIFO, a device or a folder is refused at once: such a
// file can be read once only, or never ends, or holds no picture.
//
// Standard input is read in two steps, so that a job takes no more of it
// than it needs: open() keeps only its first bytes (enough for the
// module's look at a header, and for imgconv's) in a temporary file, and
// readRest() adds the rest when the job needs the whole file (a decode or
// an encode). `info` reads the rest as a stream (rest()) and keeps none
// of it; a stream that is no IMG file is refused from its first bytes.
#ifndef IMGFILTER_IMGCONV_INPUT_FILE_H
#define IMGFILTER_IMGCONV_INPUT_FILE_H

#include <cstdio>
#include <string>

namespace imgconv {

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();  // removes the copy of standard input

    // False, with one message naming the input, when it cannot be read.
    bool open(const std::string& name, std::string& error);

    // Copies the rest of standard input into its copy, so that path()
    // holds the whole of it; true at once for a file.
    bool readRest(std::string& error);

    // The file to read: the input itself, or the copy of standard input
    // (its first bytes only until readRest()).
    const std::string& path() const { return copy_.empty() ? name_ : copy_; }
    bool isStandardInput() const { return !copy_.empty(); }

    // What follows path()'s bytes: standard input, not yet read past its
    // first bytes, or null when path() is the whole input.
    std::FILE* rest() const { return isStandardInput() && !copiedWhole_ ? stdin : nullptr; }

private:
    bool copyFirstBytes(std::string& error);
    bool copyFailed(const std::string& what, int reason, std::string& error);

    std::string name_;
    std::string copy_;
    int copyDescriptor_ = -1;  // the copy, open until it holds the whole input
    bool copiedWhole_ = false;
};

// How messages name standard input.
inline const char* const standardInputName = "standard input";

// `text` with every mention of the copy's name said as standard input.
std::string namedAsGiven(const InputFile& input, std::string text);

}  // namespace imgconv

#endif
