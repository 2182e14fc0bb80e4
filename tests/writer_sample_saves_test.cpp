// The sample saves (tests/support/save_samples.h) through the complete
// module linked in: their files' digest is the one every build must write,
// the DLL under wine included.
#include <gtest/gtest.h>

#include <cstdint>

#include "filter/records.h"
#include "host/session.h"
#include "tests/support/save_samples.h"
#include "writer/complete_save_driver.h"

namespace imgfilter::testing {
namespace {

int32_t IMGFILTER_CDECL completeSave(FltSaveRequest* request) { return saveCompleteFile(request); }

TEST(SampleSaves, WriteTheBytesOfTheExpectedDigest) {
    const SampleDigests got = digestSampleSaves(host::EntryPoints{nullptr, nullptr, &completeSave});
    for (const std::string& fault : got.faults) {
        ADD_FAILURE() << fault;
    }
    EXPECT_EQ(digestText(got.digest), digestText(expectedSampleDigest))
        << "the sample saves give " << digestText(got.digest) << "; each sample:\n"
        << got.listing;
}

}  // namespace
}  // namespace imgfilter::testing
