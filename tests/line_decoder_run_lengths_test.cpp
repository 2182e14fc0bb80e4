// The decoder's block writes against a byte-by-byte decoding: every run
// length a code can carry, for pattern lengths around each block width,
// with the input cut into loads of several sizes. Runs are written in
// overlapping word and block stores whose edges move with the length, so
// a wrong edge shows as a stale byte or a byte written past the line.
#include <gtest/gtest.h>

#include "reader/byte_source.h"
#include "reader/line_decoder.h"
#include "tests/support/instrumented_kernel.h"

namespace imgfilter::testing {
namespace {

constexpr uint8_t stale = 0xEE;  // what the line holds before decoding

// The codes of one line with every solid run length (zeros and ones), every
// pattern repeat count that fits, and every literal length, each run in
// fresh bytes, followed by the decoded line the codes stand for.
struct CodedLine {
    Bytes codes;
    Bytes line;
};

CodedLine everyRunLength(uint32_t patternLength) {
    CodedLine coded;
    uint8_t next = 1;
    auto freshByte = [&] {
        next = static_cast<uint8_t>(next * 37 + 11);
        return next == stale ? static_cast<uint8_t>(0x5A) : next;
    };
    for (uint32_t length = 1; length <= 127; ++length) {
        coded.codes.push_back(static_cast<uint8_t>(length));
        coded.line.insert(coded.line.end(), length, 0x00);
        coded.codes.push_back(static_cast<uint8_t>(0x80 | length));
        coded.line.insert(coded.line.end(), length, 0xFF);
    }
    const uint32_t mostRepeats = patternLength == 0 ? 0 : std::min<uint32_t>(255, 2048 / patternLength);
    for (uint32_t repeats = 1; repeats <= mostRepeats; ++repeats) {
        Bytes pattern(patternLength);
        for (uint8_t& b : pattern) {
            b = freshByte();
        }
        coded.codes.insert(coded.codes.end(), {0x00, static_cast<uint8_t>(repeats)});
        coded.codes.insert(coded.codes.end(), pattern.begin(), pattern.end());
        for (uint32_t r = 0; r < repeats; ++r) {
            coded.line.insert(coded.line.end(), pattern.begin(), pattern.end());
        }
    }
    for (uint32_t length = 0; length <= 255; ++length) {
        coded.codes.insert(coded.codes.end(), {0x80, static_cast<uint8_t>(length)});
        for (uint32_t i = 0; i < length; ++i) {
            const uint8_t b = freshByte();
            coded.codes.push_back(b);
            coded.line.push_back(b);
        }
    }
    return coded;
}

class DecodesEveryRunLength : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DecodesEveryRunLength, AsByteByByteDecodingWould) {
    const uint32_t patternLength = GetParam();
    const CodedLine coded = everyRunLength(patternLength);
    const auto lineLength = static_cast<int32_t>(coded.line.size());
    for (uint32_t loadSize : {17u, 19u, 64u, 4096u, static_cast<uint32_t>(coded.codes.size()) + 1}) {
        InstrumentedKernel kernel;
        kernel.addFile("codes", coded.codes);
        const int32_t handle = kernel.openForHost("codes");
        Bytes buffer(loadSize);
        ByteSource source{handle, buffer.data(), loadSize, 0, 0};
        source.noteLoad(kernelReadFile(handle, buffer.data(), loadSize));

        Bytes line(coded.line.size() + 32, stale);
        ASSERT_EQ(decodeLine(source, line.data(), lineLength, patternLength), LineOutcome::complete)
            << "loads of " << loadSize;
        Bytes want = coded.line;
        want.insert(want.end(), 32, stale);
        ASSERT_EQ(line, want) << "loads of " << loadSize << ": have the line above, want the one below";
        EXPECT_EQ(source.position, coded.codes.size() % loadSize) << "loads of " << loadSize;
        kernel.closeForHost(handle);
    }
}

INSTANTIATE_TEST_SUITE_P(PatternLengths, DecodesEveryRunLength,
                         ::testing::Values(1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 300u));

}  // namespace
}  // namespace imgfilter::testing
