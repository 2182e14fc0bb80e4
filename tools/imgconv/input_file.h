// An input as imgconv reads it: a regular file, by its name, or standard
// input ("-"), read once into a temporary file so that every look at it
// (the header, then the load or the picture) sees the same bytes. A FIFO,
// a device or a folder is refused at once: such a file can be read once
// only, or never ends, or holds no picture.
#ifndef IMGFILTER_TOOLS_IMGCONV_INPUT_FILE_H
#define IMGFILTER_TOOLS_IMGCONV_INPUT_FILE_H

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

    // The file to read: the input itself, or the copy of standard input.
    const std::string& path() const { return copy_.empty() ? name_ : copy_; }
    bool isStandardInput() const { return !copy_.empty(); }

private:
    bool copyStandardInput(std::string& error);

    std::string name_;
    std::string copy_;
};

// How messages name standard input.
inline const char* const standardInputName = "standard input";

// `text` with every mention of the copy's name said as standard input.
std::string namedAsGiven(const InputFile& input, std::string text);

}  // namespace imgconv

#endif
