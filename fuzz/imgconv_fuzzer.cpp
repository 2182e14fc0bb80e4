// Fuzz target for imgconv's readers and conversions, through the code
// imgconv itself runs (imgconv) over the complete profile's entry
// points and the stand-in kernel, on real files.
//
// Input: a whole file. One that begins as a PNG or a PBM, PGM, PPM or PAM
// file does is encoded to a 1-plane IMG file (with dithering and inversion
// picked by its size); any other is described, as `imgconv info` does,
// and decoded to PNG, PBM, PGM, PPM or PAM (the kind picked by its size).
//
// Run with ASan's max_allocation_size_mb and libFuzzer's -rss_limit_mb
// (scripts/fuzz.sh): an input that makes a reader allocate for a picture
// it does not hold fails the run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "filter/records.h"
#include "imgconv/code_scan.h"
#include "imgconv/convert.h"

namespace {

// A folder of its own for the input and output files, removed at exit.
class Workspace {
public:
    Workspace() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/imgconv-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("imgconv_fuzzer: mkdtemp");
            std::abort();
        }
        folder_ = pattern;
    }
    ~Workspace() { ::rmdir(folder_.c_str()); }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    std::string file(const char* name) const { return folder_ + "/" + name; }

private:
    std::string folder_;
};

imgconv::FilterModule linkedModule() {
    imgconv::FilterModule module;
    module.path = "the linked complete profile";
    module.profile = imgconv::ModuleProfile::complete;
    module.entryPoints = {fltInfo, fltLoad, fltSave};
    return module;
}

bool isPicture(const uint8_t* data, size_t size) {
    static const uint8_t pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= sizeof pngSignature && std::equal(pngSignature, pngSignature + 8, data)) {
        return true;
    }
    return size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7';
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

void encode(const imgconv::FilterModule& module, const std::string& input, const Workspace& space, size_t size) {
    imgconv::EncodeOptions options;
    options.dither = size % 2 == 1;
    options.invert = size % 3 == 1;
    std::string error;
    const std::string output = space.file("out.img");
    if (imgconv::encodeFile(module, input, output, options, {}, error)) {
        FltFileInfo info{};
        if (!imgconv::describeFile(module, output, info, error)) {
            std::fprintf(stderr, "imgconv_fuzzer: the IMG file written is unreadable: %s\n", error.c_str());
            std::abort();
        }
    }
    ::unlink(output.c_str());
}

void decode(const imgconv::FilterModule& module, const std::string& input, const Workspace& space, size_t size) {
    static const char* const names[] = {"out.png", "out.pbm", "out.pgm", "out.ppm", "out.pam"};
    FltFileInfo info{};
    std::string error;
    if (!imgconv::describeFile(module, input, info, error)) {
        return;
    }
    (void)imgconv::inspectFile(input);
    const std::string output = space.file(names[size % 5]);
    (void)imgconv::decodeFile(module, input, output, imgconv::DecodeOptions{}, {}, error);
    ::unlink(output.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Workspace space;
    static const imgconv::FilterModule module = linkedModule();
    const std::string input = space.file("input");
    if (!writeFile(input, data, size)) {
        std::perror("imgconv_fuzzer: cannot write the input file");
        std::abort();
    }
    if (isPicture(data, size)) {
        encode(module, input, space, size);
    } else {
        decode(module, input, space, size);
    }
    ::unlink(input.c_str());
    return 0;
}
