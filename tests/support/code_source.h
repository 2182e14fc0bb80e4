// A byte source over coded lines as the load driver sets one up: the codes
// in a file of the instrumented kernel, after `skip` filler bytes, read in
// loads of `loadSize` bytes, the first load already taken and the filler
// passed over. For the tests of the line and stream decoders.
#ifndef IMGFILTER_TESTS_SUPPORT_CODE_SOURCE_H
#define IMGFILTER_TESTS_SUPPORT_CODE_SOURCE_H

#include <gtest/gtest.h>

#include <cstdint>

#include "reader/byte_source.h"
#include "tests/support/img_files.h"
#include "tests/support/instrumented_kernel.h"

namespace imgfilter::testing {

class CodeSource {
public:
    CodeSource(const Bytes& codes, uint32_t loadSize, uint32_t skip = 0) : buffer_(loadSize), skip_(skip) {
        Bytes file(skip, filler);
        file.insert(file.end(), codes.begin(), codes.end());
        kernel_.addFile("codes", file);
        handle_ = kernel_.openForHost("codes");
        source_ = ByteSource{handle_, buffer_.data(), loadSize, 0, 0};
        source_.noteLoad(kernelReadFile(handle_, buffer_.data(), loadSize));
        EXPECT_TRUE(skipBytes(source_, skip));
    }
    ~CodeSource() { kernel_.closeForHost(handle_); }
    CodeSource(const CodeSource&) = delete;
    CodeSource& operator=(const CodeSource&) = delete;

    ByteSource& source() { return source_; }
    InstrumentedKernel& kernel() { return kernel_; }

    // Bytes of the codes taken so far: those read from the file, less what
    // the source still holds, less the filler.
    [[nodiscard]] uint64_t consumed() const {
        return kernel_.position(handle_) - source_.available + source_.position - skip_;
    }

    static constexpr uint8_t filler = 0x3C;

private:
    InstrumentedKernel kernel_;
    Bytes buffer_;
    uint32_t skip_;
    int32_t handle_;
    ByteSource source_{};
};

}  // namespace imgfilter::testing

#endif
