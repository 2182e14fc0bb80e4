// fltSave over the instrumented kernel and a recording host: call order and
// results on every way out, the host routines' arguments, the file written, the
// output buffer's writes, and round trips through the reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "filter/records.h"
#include "tests/support/case_name.h"
#include "tests/support/img_files.h"
#include "tests/support/instrumented_kernel.h"

namespace imgfilter::testing {
namespace {

// Three different values that nothing dereferences, so an argument handed on in the wrong position
// shows up as a mismatch in the recorded calls.
constexpr uintptr_t preparedState = 0x5151;
constexpr uintptr_t param1 = 0x1111;
constexpr uintptr_t param2 = 0x2222;

// The arguments of one fetchRow call. The bitmap pointer is missing because the routine checks it
// on the spot; the rest is kept so that a test can compare calls after the save has ended.
struct Fetch {
    int32_t row;
    uintptr_t state;
    uint8_t* buffer;
    int32_t count;
    uintptr_t hostBlock;
    uintptr_t param1;
    uintptr_t param2;
    uint8_t* rowRecord;
};

// The host side of a save: a bitmap, the request, and the three row
// routines, which deliver `rows` by index and log every call. The log is
// merged with the instrumented kernel's so that sequence() shows both in
// order.
class SaveHost {
public:
    static constexpr const char* fileName = "saved.img";

    // The row length is the width rounded up to whole bytes: 16 pixels give 2 bytes, 65535 give
    // 8192, and zero or a negative width gives an empty buffer. Widening to 64 bits first keeps
    // the added 7 from overflowing for widths near INT32_MAX.
    SaveHost(int32_t width, int32_t height, std::vector<Bytes> rowsByIndex = {})
            : rows(std::move(rowsByIndex)),
              // Exactly the row's bytes, so an encoder reading past them is
              // caught under the address sanitizer.
              rowBuffer(static_cast<size_t>(width > 0 ? (static_cast<int64_t>(width) + 7) / 8 : 0)) {
        bitmap.width = width;
        bitmap.height = height;
        bitmap.bitsPerPixel = 24;  // not used by a save
        request.fileName = fileName;
        // The request points into this same object, so a SaveHost must stay where it was
        // constructed. twoRowHost() can still return one by value because its result is built
        // directly in the caller's variable.
        request.bitmap = &bitmap;
        request.bitsPerPixel = 1;
        request.hostBlock = 0x4B00;
        request.hostParam1 = param1;
        request.hostParam2 = param2;
        request.prepareRows = &SaveHost::prepareRows;
        request.releaseRows = &SaveHost::releaseRows;
        request.fetchRow = &SaveHost::fetchRow;
    }

    // The host routines are static and receive no pointer to their SaveHost, so they find it
    // through `active`, which is set just for the length of the call. One thread can therefore run
    // one save at a time.
    int32_t save() {
        active = this;
        const int32_t result = fltSave(&request);
        active = nullptr;
        return result;
    }

    // Host and kernel calls in order: "prepare open alloc fetch:0 write:21
    // free close release".
    [[nodiscard]] std::string sequence() const {
        // Each event stores how many kernel calls had been made before it, and that count drives
        // the merge. In a plain save "prepare" carries 0 and "fetch:0" carries 2, so "open alloc"
        // is printed between them. The routine changes nothing and can be called repeatedly.
        std::string words;
        auto add = [&words](const std::string& word) { words += (words.empty() ? "" : " ") + word; };
        size_t next = 0;
        const auto& calls = kernel.calls();
        auto addKernelCallsUpTo = [&](size_t end) {
            for (; next < end; ++next) {
                const KernelCall& call = calls[next];
                switch (call.kind) {
                    case CallKind::open: add("open"); break;
                    case CallKind::close: add("close"); break;
                    case CallKind::alloc: add("alloc"); break;
                    case CallKind::free: add("free"); break;
                    case CallKind::write: add("write:" + std::to_string(call.size)); break;
                    // Any other kind of kernel call still leaves a word behind, so it breaks the
                    // comparison instead of going unnoticed.
                    default: add("unexpected"); break;
                }
            }
        };
        for (const auto& [kernelCallsBefore, word] : events) {
            addKernelCallsUpTo(kernelCallsBefore);
            add(word);
        }
        // Kernel calls made after the last host call, or all of them if no host routine ran, would
        // be lost without this step.
        addKernelCallsUpTo(calls.size());
        return words;
    }

    // A reference into the kernel's own copy of the file, so it is valid no longer than this host.
    [[nodiscard]] const Bytes& written() const { return kernel.file(fileName); }

    // Meant for saves that got as far as prepareRows: a request refused earlier makes no release
    // call and would fail the last check.
    void expectEverythingReleased() const {
        EXPECT_EQ(kernel.liveBlocks(), 0u) << "the output buffer is freed";
        EXPECT_EQ(kernel.openHandles(), 0u) << "the file is closed";
        EXPECT_EQ(releaseCalls, 1) << "releaseRows is called exactly once";
    }

    InstrumentedKernel kernel;
    HostBitmap bitmap{};
    FltSaveRequest request{};
    std::vector<Bytes> rows;
    Bytes rowBuffer;
    // The byte at index 10 selects the polarity. It starts at zero, which delivers the row bytes
    // unchanged; any other value complements them.
    uint8_t rowRecord[16] = {};
    // What prepareRows returns. From 1 upwards it counts as success and the outputs are filled in;
    // below 1 they stay untouched and the save must return this very value.
    int32_t prepareResult = 1;
    std::map<int32_t, int32_t> fetchResults;  // by row index; 1 for the others
    // When set, every fetch raises the request's host block by 0x10, which shows whether the save
    // reads the field anew for each row.
    bool changeHostBlockWhenFetching = false;
    // Left empty, the request keeps the host block the constructor gave it.
    std::optional<uintptr_t> hostBlockSetByPrepare;
    bool preparedBufferIsNull = false;
    bool preparedRecordIsNull = false;
    // Runs at the very end of a successful prepareRows, so it can change the bitmap or the request
    // between the save's checks and its first fetch.
    std::function<void(SaveHost&)> alsoWhenPreparing;

    std::vector<std::pair<size_t, std::string>> events;  // kernel calls made before, host call
    std::vector<Fetch> fetches;
    int releaseCalls = 0;
    // The addresses the save passed to prepareRows. releaseRows must be given the same ones, so
    // the save has to keep these variables in place between the two calls.
    uintptr_t* preparedStateAddress = nullptr;
    uint8_t** preparedBufferAddress = nullptr;
    uint8_t** preparedRecordAddress = nullptr;
    int32_t preparedDepth = 0;
    int32_t preparedCount = 0;
    uintptr_t preparedParams[2] = {};
    uintptr_t* preparedHostBlock = nullptr;

private:
    // Null outside save(), and separate for each thread.
    static thread_local SaveHost* active;

    // Must be called before the routine does anything else, because the number of kernel calls
    // made so far fixes the event's place in sequence().
    void note(std::string word) { events.emplace_back(kernel.calls().size(), std::move(word)); }

    // Records the addresses and arguments before looking at the result, since releaseRows is
    // called after a failed prepare as well and compares against them. The host block is passed by
    // address and may be replaced here; the state, row buffer and row record are outputs.
    static int32_t IMGFILTER_CDECL prepareRows(HostBitmap* bitmap, uintptr_t* rowState, int32_t depth,
                                               uintptr_t* hostBlock, uint8_t** rowBuffer, int32_t count,
                                               uintptr_t hostParam1, uintptr_t hostParam2, uint8_t** rowRecord) {
        SaveHost& self = *active;
        self.note("prepare");
        EXPECT_EQ(bitmap, &self.bitmap);
        self.preparedStateAddress = rowState;
        self.preparedBufferAddress = rowBuffer;
        self.preparedRecordAddress = rowRecord;
        self.preparedDepth = depth;
        self.preparedCount = count;
        self.preparedParams[0] = hostParam1;
        self.preparedParams[1] = hostParam2;
        self.preparedHostBlock = hostBlock;
        if (self.prepareResult >= 1) {
            *rowState = preparedState;
            *rowBuffer = self.preparedBufferIsNull ? nullptr : self.rowBuffer.data();
            *rowRecord = self.preparedRecordIsNull ? nullptr : self.rowRecord;
            if (self.hostBlockSetByPrepare) {
                *hostBlock = *self.hostBlockSetByPrepare;
            }
            if (self.alsoWhenPreparing) {
                self.alsoWhenPreparing(self);
            }
        }
        return self.prepareResult;
    }

    // Logs and records the call first, so that a failing fetch also appears in the sequence. Then
    // it applies the scripted changes, and last it either returns a scripted result or delivers
    // the row. The value 1 is the sole success result here, unlike prepareRows, where larger
    // values succeed too.
    static int32_t IMGFILTER_CDECL fetchRow(HostBitmap* bitmap, uintptr_t rowState, uint8_t* rowBuffer,
                                            int32_t rowIndex, int32_t count, uintptr_t hostBlock, uintptr_t hostParam1,
                                            uintptr_t hostParam2, uint8_t* rowRecord) {
        SaveHost& self = *active;
        self.note("fetch:" + std::to_string(rowIndex));
        EXPECT_EQ(bitmap, &self.bitmap);
        self.fetches.push_back(
            Fetch{rowIndex, rowState, rowBuffer, count, hostBlock, hostParam1, hostParam2, rowRecord});
        // Written to the request and not to the argument, which is a copy: the next fetch sees the
        // new value if the save reads the request again.
        if (self.changeHostBlockWhenFetching) {
            self.request.hostBlock = hostBlock + 0x10;
        }
        // A scripted result returns before the copy, so the row buffer keeps whatever the previous
        // fetch left in it.
        const auto result = self.fetchResults.find(rowIndex);
        if (result != self.fetchResults.end()) {
            return result->second;
        }
        // An index without a row leaves the buffer as it is and still succeeds. That lets the
        // zero-width tests fetch thousands of rows without supplying one.
        if (rowIndex >= 0 && static_cast<size_t>(rowIndex) < self.rows.size()) {
            const Bytes& row = self.rows[static_cast<size_t>(rowIndex)];
            EXPECT_EQ(row.size(), self.rowBuffer.size()) << "a test row has the bitmap's row length";
            // The check above does not stop the routine, so the smaller of the two sizes keeps a
            // row of the wrong length from being copied past the buffer.
            std::copy(row.begin(),
                      row.begin() + static_cast<std::ptrdiff_t>(std::min(row.size(), self.rowBuffer.size())),
                      rowBuffer);
        }
        return 1;
    }

    // Checks that the save hands back the addresses it gave to prepareRows, and the request's own
    // host block field instead of a copy of it.
    static int32_t IMGFILTER_CDECL releaseRows(HostBitmap* bitmap, uintptr_t* rowState, uintptr_t* hostBlock,
                                               uint8_t** rowBuffer, uint8_t** rowRecord) {
        SaveHost& self = *active;
        self.note("release");
        ++self.releaseCalls;
        EXPECT_EQ(bitmap, &self.bitmap);
        EXPECT_EQ(rowState, self.preparedStateAddress);
        EXPECT_EQ(hostBlock, &self.request.hostBlock);
        EXPECT_EQ(rowBuffer, self.preparedBufferAddress);
        EXPECT_EQ(rowRecord, self.preparedRecordAddress);
        return 77;  // ignored
    }
};

thread_local SaveHost* SaveHost::active = nullptr;

// The 16 header bytes as eight 16-bit values, high byte first: a pixel size of 169 becomes 00 A9
// and a width of 65535 becomes FF FF. The pixel size appears twice, once for each direction.
Bytes header(int pixelSize, int width, int height) {
    // clang-format off
    return {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01,
            static_cast<uint8_t>(pixelSize >> 8), static_cast<uint8_t>(pixelSize),
            static_cast<uint8_t>(pixelSize >> 8), static_cast<uint8_t>(pixelSize),
            static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
            static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height)};
    // clang-format on
}

// The example bitmap: 16 pixels, two rows 00 00 and FF 12.
SaveHost twoRowHost() { return SaveHost(16, 2, {{0x00, 0x00}, {0xFF, 0x12}}); }

// The 21 bytes are 16 of header, one for the run of two zeros (02), and four for FF 12, which has
// no equal neighbours and is stored as a literal (80 02 FF 12). Everything fits in the buffer, so
// the file is written once, after the last fetch.
TEST(Save, WritesHeaderAndRowsInOneFinalWrite) {
    SaveHost host = twoRowHost();
    ASSERT_EQ(host.save(), fltOk);
    EXPECT_EQ(host.sequence(), "prepare open alloc fetch:0 fetch:1 write:21 free close release");
    EXPECT_EQ(host.written(), concat({header(169, 16, 2), {0x02, 0x80, 0x02, 0xFF, 0x12}}));
    host.expectEverythingReleased();
}

// The codes of the two rows change places while the header still comes first. The resolution of
// 300 turns the pixel size into 85, where the untouched bitmap gives 169.
TEST(Save, BottomUpRowOrderFetchesTheLastRowFirst) {
    SaveHost host = twoRowHost();
    host.bitmap.rowOrder = fltRowOrderBottomUp;
    host.bitmap.resolution = 300;
    ASSERT_EQ(host.save(), fltOk);
    EXPECT_EQ(host.sequence(), "prepare open alloc fetch:1 fetch:0 write:21 free close release");
    EXPECT_EQ(host.written(), concat({header(85, 16, 2), {0x80, 0x02, 0xFF, 0x12, 0x02}}));
}

// An unknown row order is neither refused nor taken for bottom-up, whether it is odd, larger or
// negative.
TEST(Save, EveryOtherRowOrderIsTopDown) {
    for (const int32_t order : {1, 3, -2}) {
        SaveHost host = twoRowHost();
        host.bitmap.rowOrder = order;
        ASSERT_EQ(host.save(), fltOk);
        EXPECT_EQ(host.sequence(), "prepare open alloc fetch:0 fetch:1 write:21 free close release") << order;
    }
}

// Complementing comes before the choice of codes: 00 00 becomes a run of ones (82), and FF 12
// becomes the literal 00 ED. The value 0x80 shows that the whole byte counts and not just its
// lowest bit.
TEST(Save, AnyNonZeroPolarityByteComplementsEveryRowByte) {
    for (const uint8_t polarity : {uint8_t{0x01}, uint8_t{0x80}}) {
        SaveHost host = twoRowHost();
        host.rowRecord[10] = polarity;
        host.rowRecord[9] = host.rowRecord[11] = 0;
        ASSERT_EQ(host.save(), fltOk);
        EXPECT_EQ(host.written(), concat({header(169, 16, 2), {0x82, 0x80, 0x02, 0x00, 0xED}})) << int{polarity};
    }
    SaveHost host = twoRowHost();
    host.rowRecord[9] = host.rowRecord[11] = 0xFF;  // neighbouring bytes do not count
    ASSERT_EQ(host.save(), fltOk);
    EXPECT_EQ(host.written(), concat({header(169, 16, 2), {0x02, 0x80, 0x02, 0xFF, 0x12}}));
}

// Follows one handle and one block through the save: the block allocated is the block written and
// freed, and the handle opened is the one written to and closed.
TEST(Save, CallsTheKernelAndTheHostWithTheDocumentedArguments) {
    SaveHost host = twoRowHost();
    ASSERT_EQ(host.save(), fltOk);
    const auto opens = host.kernel.callsOf(CallKind::open);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].fileName, SaveHost::fileName);
    EXPECT_EQ(opens[0].flags, 0x8302);
    EXPECT_EQ(opens[0].permission, 0x80);
    const auto allocs = host.kernel.callsOf(CallKind::alloc);
    ASSERT_EQ(allocs.size(), 1u);
    EXPECT_EQ(allocs[0].size, 32768u);
    const auto writes = host.kernel.callsOf(CallKind::write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].block, allocs[0].block);
    EXPECT_EQ(writes[0].handle, opens[0].handle);
    EXPECT_EQ(host.kernel.callsOf(CallKind::free).at(0).block, allocs[0].block);
    EXPECT_EQ(host.kernel.callsOf(CallKind::close).at(0).handle, opens[0].handle);

    EXPECT_EQ(host.preparedDepth, 1);
    EXPECT_EQ(host.preparedCount, 1);
    EXPECT_EQ(host.preparedParams[0], param1);
    EXPECT_EQ(host.preparedParams[1], param2);
    // The address of the request's field itself, which is how a change made by the host reaches
    // the later calls.
    EXPECT_EQ(host.preparedHostBlock, &host.request.hostBlock);
    ASSERT_EQ(host.fetches.size(), 2u);
    for (const Fetch& fetch : host.fetches) {
        EXPECT_EQ(fetch.state, preparedState);
        EXPECT_EQ(fetch.buffer, host.rowBuffer.data());
        EXPECT_EQ(fetch.count, 1);
        EXPECT_EQ(fetch.hostBlock, 0x4B00u);
        EXPECT_EQ(fetch.param1, param1);
        EXPECT_EQ(fetch.param2, param2);
        EXPECT_EQ(fetch.rowRecord, host.rowRecord);
    }
    EXPECT_EQ(host.releaseCalls, 1);
}

// The value set by prepareRows replaces the constructor's before the first fetch, and each fetch
// then adds 0x10, giving 0x700, 0x710 and 0x720. A save that copied the host block once would
// repeat the first value.
TEST(Save, HandsFetchRowTheHostBlockAsItIsAtEachCall) {
    SaveHost host(8, 3, {{1}, {2}, {3}});
    host.hostBlockSetByPrepare = 0x700;
    host.changeHostBlockWhenFetching = true;
    ASSERT_EQ(host.save(), fltOk);
    ASSERT_EQ(host.fetches.size(), 3u);
    EXPECT_EQ(host.fetches[0].hostBlock, 0x700u);
    EXPECT_EQ(host.fetches[1].hostBlock, 0x710u);
    EXPECT_EQ(host.fetches[2].hostBlock, 0x720u);
}

// The new width and height would both be refused if they were read again. The host's row buffer
// was sized for 16 pixels, so following the changed width would also read far past it.
TEST(Save, UsesTheSizeItCheckedEvenWhenPrepareRowsChangesTheBitmap) {
    SaveHost host = twoRowHost();
    host.alsoWhenPreparing = [](SaveHost& h) {
        h.bitmap.width = 70000;
        h.bitmap.height = -1;
    };
    ASSERT_EQ(host.save(), fltOk);
    EXPECT_EQ(host.sequence(), "prepare open alloc fetch:0 fetch:1 write:21 free close release");
    EXPECT_EQ(host.written(), concat({header(169, 16, 2), {0x02, 0x80, 0x02, 0xFF, 0x12}}));
}

// With no rows the bottom-up start would be index -1, so the row loop must not run at all.
// prepareRows and releaseRows are still called as a pair.
TEST(Save, HeightZeroWritesTheHeaderAlone) {
    for (const int32_t order : {int32_t{0}, int32_t{fltRowOrderBottomUp}}) {
        SaveHost host(40, 0);
        host.bitmap.rowOrder = order;
        ASSERT_EQ(host.save(), fltOk);
        EXPECT_EQ(host.sequence(), "prepare open alloc write:16 free close release");
        EXPECT_EQ(host.written(), header(169, 40, 0));
    }
}

// Each row is empty and adds no codes, yet the host is asked for it. The row buffer has no bytes
// here, so its pointer may be null, and the save must succeed all the same.
TEST(Save, WidthZeroStillFetchesEveryRow) {
    SaveHost host(0, 3);
    ASSERT_EQ(host.save(), fltOk);
    EXPECT_EQ(host.sequence(), "prepare open alloc fetch:0 fetch:1 fetch:2 write:16 free close release");
    EXPECT_EQ(host.written(), header(169, 0, 3));
}

// 65535 is the largest value a 16-bit header field can hold. The first save tests it as a width of
// 8192 row bytes, the second as a height, with zero width so that 65535 fetches produce nothing
// but the header.
TEST(Save, AcceptsTheLargestSidesTheHeaderHolds) {
    SaveHost wide(65535, 1, {Bytes(8192, 0x00)});
    ASSERT_EQ(wide.save(), fltOk);
    // 8192 zero bytes: 64 runs of 127, then one of 64.
    Bytes codes(64, 0x7F);
    codes.push_back(0x40);
    EXPECT_EQ(wide.written(), concat({header(169, 65535, 1), codes}));
    SaveHost tall(0, 65535);
    ASSERT_EQ(tall.save(), fltOk);
    EXPECT_EQ(tall.fetches.size(), 65535u);
    EXPECT_EQ(tall.written(), header(169, 0, 65535));
}

// Requests refused before any host routine or kernel service is called: an
// existing file of the name is left as it was.
struct RefusedCase {
    const char* what;
    // Applied to a valid two-row host just before the save, so each case fails for its own defect
    // alone. A plain function pointer is enough because the lambdas capture nothing.
    void (*spoil)(SaveHost&);
    int32_t result;
    friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.what; }
};

class RefusesRequest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusesRequest, BeforeTouchingAnything) {
    const RefusedCase& c = GetParam();
    SaveHost host = twoRowHost();
    host.kernel.addFile(SaveHost::fileName, {1, 2, 3});
    c.spoil(host);
    EXPECT_EQ(host.save(), c.result);
    // An empty sequence means that neither a host routine nor a kernel service ran, so there is
    // nothing to release either.
    EXPECT_EQ(host.sequence(), "");
    EXPECT_EQ(host.written(), Bytes({1, 2, 3}));
}

// The sizes sit just outside the accepted range of 0 to 65535 and at the ends of the 32-bit type.
// The two cases named for beating others fix the order of the checks: a wrong depth is reported
// even when the width is bad or every pointer is null.
INSTANTIATE_TEST_SUITE_P(
    Requests, RefusesRequest,
    ::testing::Values(
        RefusedCase{"depth8", [](SaveHost& h) { h.request.bitsPerPixel = 8; }, fltBadDepth},
        RefusedCase{"depth0", [](SaveHost& h) { h.request.bitsPerPixel = 0; }, fltBadDepth},
        RefusedCase{"depth8BeatsABadWidth",
                    [](SaveHost& h) {
                        h.request.bitsPerPixel = 8;
                        h.bitmap.width = -1;
                    },
                    fltBadDepth},
        RefusedCase{"widthNegative", [](SaveHost& h) { h.bitmap.width = -1; }, fltBadFormat},
        RefusedCase{"width65536", [](SaveHost& h) { h.bitmap.width = 65536; }, fltBadFormat},
        RefusedCase{"widthLargest", [](SaveHost& h) { h.bitmap.width = INT32_MAX; }, fltBadFormat},
        RefusedCase{"heightNegative", [](SaveHost& h) { h.bitmap.height = -1; }, fltBadFormat},
        RefusedCase{"heightSmallest", [](SaveHost& h) { h.bitmap.height = INT32_MIN; }, fltBadFormat},
        RefusedCase{"height65536", [](SaveHost& h) { h.bitmap.height = 65536; }, fltBadFormat},
        RefusedCase{"nullBitmap", [](SaveHost& h) { h.request.bitmap = nullptr; }, fltBadFormat},
        RefusedCase{"nullPrepareRows", [](SaveHost& h) { h.request.prepareRows = nullptr; }, fltBadFormat},
        RefusedCase{"nullReleaseRows", [](SaveHost& h) { h.request.releaseRows = nullptr; }, fltBadFormat},
        RefusedCase{"nullFetchRow", [](SaveHost& h) { h.request.fetchRow = nullptr; }, fltBadFormat},
        RefusedCase{"depth8BeatsAnEmptyRequest",
                    [](SaveHost& h) {
                        h.request.bitsPerPixel = 8;
                        h.request.bitmap = nullptr;
                        h.request.prepareRows = nullptr;
                        h.request.releaseRows = nullptr;
                        h.request.fetchRow = nullptr;
                    },
                    fltBadDepth}),
    NameByWhat());

// Uses a bare kernel because a SaveHost passes its own request, which is not null.
TEST(Save, RefusesANullRequest) {
    InstrumentedKernel kernel;
    EXPECT_EQ(fltSave(nullptr), fltBadFormat);
    EXPECT_TRUE(kernel.calls().empty());
}

// Results below 1 come back unchanged, and releaseRows is still owed after a failed prepare. The
// file is opened later than this point, so none exists.
TEST(Save, PrepareRowsFailureReleasesAndCreatesNoFile) {
    for (const int32_t result : {0, -3, INT32_MIN}) {
        SaveHost host = twoRowHost();
        host.prepareResult = result;
        EXPECT_EQ(host.save(), result);
        EXPECT_EQ(host.sequence(), "prepare release");
        EXPECT_FALSE(host.kernel.hasFile(SaveHost::fileName));
    }
    SaveHost host = twoRowHost();
    host.prepareResult = 2;  // 1 or more is success
    EXPECT_EQ(host.save(), fltOk);
    EXPECT_EQ(host.written().size(), 21u);
}

// One pointer is missing in each pass. prepareRows reported success, so the rows must be released,
// and the refusal has to come before the file is created.
TEST(Save, PreparedRowsWithoutRecordOrBufferAreRefused) {
    for (const bool nullRecord : {true, false}) {
        SaveHost host = twoRowHost();
        host.preparedRecordIsNull = nullRecord;
        host.preparedBufferIsNull = !nullRecord;
        EXPECT_EQ(host.save(), fltBadFormat);
        EXPECT_EQ(host.sequence(), "prepare release");
        EXPECT_FALSE(host.kernel.hasFile(SaveHost::fileName));
    }
}

// Without a handle there is nothing to close and no buffer is allocated, but the prepared rows
// still go back to the host.
TEST(Save, CreateFailureReleasesTheRows) {
    SaveHost host = twoRowHost();
    host.kernel.failOpen(-1);
    EXPECT_EQ(host.save(), fltCreateFailed);
    EXPECT_EQ(host.sequence(), "prepare open release");
    EXPECT_EQ(host.kernel.liveBlocks(), 0u);
}

// Opening truncates the file before the buffer is requested, so running out of memory loses the
// old contents. Cleanup runs in reverse order: the file is closed first and the rows are released
// after it.
TEST(Save, AllocationFailureClosesThenReleasesAndLeavesAnEmptyFile) {
    SaveHost host = twoRowHost();
    host.kernel.addFile(SaveHost::fileName, {1, 2, 3});
    host.kernel.failAllocation(1);
    EXPECT_EQ(host.save(), fltNoMemory);
    EXPECT_EQ(host.sequence(), "prepare open alloc close release");
    ASSERT_TRUE(host.kernel.hasFile(SaveHost::fileName));
    EXPECT_TRUE(host.written().empty()) << "the existing file was emptied";
    host.expectEverythingReleased();
}

// The failing result is returned as it is, including 2, which prepareRows would treat as success.
// The header and any codes are still in the buffer at that moment, and no final write follows.
TEST(Save, FetchRowFailureEndsWithItsResultAndWritesNothingMore) {
    for (const auto& [failingRow, result] : {std::pair{1, 0}, std::pair{0, 2}, std::pair{1, -9999}}) {
        SaveHost host = twoRowHost();
        host.fetchResults[failingRow] = result;
        EXPECT_EQ(host.save(), result);
        const std::string fetched = failingRow == 0 ? "fetch:0" : "fetch:0 fetch:1";
        EXPECT_EQ(host.sequence(), "prepare open alloc " + fetched + " free close release");
        ASSERT_TRUE(host.kernel.hasFile(SaveHost::fileName));
        EXPECT_TRUE(host.written().empty()) << "the header still in the buffer is dropped";
        host.expectEverythingReleased();
    }
}

// The write asks for 21 bytes and just that count is success: a short count, an error, zero and an
// impossibly large count all fail. The buffer, the file and the rows are released as after a good
// save.
TEST(Save, FinalWriteThatStoresAnythingButTheRestFails) {
    for (const int32_t stored : {3, -1, 100, 0}) {
        SaveHost host = twoRowHost();
        host.kernel.writeResult(1, stored);
        EXPECT_EQ(host.save(), fltWriteFailed) << stored;
        EXPECT_EQ(host.sequence(), "prepare open alloc fetch:0 fetch:1 write:21 free close release");
        host.expectEverythingReleased();
    }
}

// Rows of 126 bytes (width 1008). A literal row (no equal neighbours) takes
// 128 bytes of codes; a row of `literals` such bytes and then zeros takes
// 2 + literals + 1.
constexpr int32_t wideWidth = 1008;

// Alternating 1 and 2 keeps neighbours different, and 126 is the longest literal one code can
// hold, so a full row costs 2 + 126 bytes. The shorter form holds for 1 to 124 literals: at 125
// the single zero left over is a literal too. More than 126 would write past the row.
Bytes literalRow(size_t literals = 126) {
    Bytes row(126, 0x00);
    for (size_t i = 0; i < literals; ++i) {
        row[i] = static_cast<uint8_t>(1 + i % 2);
    }
    return row;
}

// Both ends are included. There is no space at either end, so the callers add their own around it.
std::string fetchWords(int from, int to) {
    std::string words;
    for (int row = from; row <= to; ++row) {
        words += (words.empty() ? "fetch:" : " fetch:") + std::to_string(row);
    }
    return words;
}

// The buffer is written the moment it becomes full, which here is on the last byte of the last
// row. The final write still takes place with nothing left to store, and its result of 0 must
// count as success.
TEST(Save, OutputOfExactlyOneBufferIsWrittenWithItsLastByte) {
    // 16 + 255 x 128 + (2 + 109 + 1) = 32768.
    std::vector<Bytes> rows(255, literalRow());
    rows.push_back(literalRow(109));
    SaveHost host(wideWidth, 256, rows);
    ASSERT_EQ(host.save(), fltOk);
    EXPECT_EQ(host.sequence(), "prepare open alloc " + fetchWords(0, 255) + " write:32768 write:0 free close release");
    EXPECT_EQ(host.written().size(), 32768u);
    EXPECT_EQ(host.written().back(), 0x11) << "the last code, a run of 17 zeros";
}

// After 255 rows 32656 bytes are in use and 112 are free. Row 255 puts its two code bytes and 110
// literals there, and its last 16 literals go out with the final write. Comparing the whole file
// shows that no byte is lost or doubled at the seam.
TEST(Save, OutputPastOneBufferIsSplitInsideARow) {
    // 16 + 256 x 128 = 32784: row 255's codes cross the end of the buffer.
    SaveHost host(wideWidth, 256, std::vector<Bytes>(256, literalRow()));
    ASSERT_EQ(host.save(), fltOk);
    EXPECT_EQ(host.sequence(), "prepare open alloc " + fetchWords(0, 255) + " write:32768 write:16 free close release");
    Bytes expected = header(169, wideWidth, 256);
    for (int row = 0; row < 256; ++row) {
        expected.insert(expected.end(), {0x80, 0x7E});
        const Bytes bytes = literalRow();
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(host.written(), expected);
}

// The buffer fills while row 255 is encoded, so rows 256 to 299 are not fetched and no final write
// is tried. Storing 32767 of 32768 bytes is as much a failure as -1. What the kernel did store
// stays in the file.
TEST(Save, FailedFullBufferWriteEndsTheSaveAtOnce) {
    for (const int32_t stored : {100, 32767, -1}) {
        SaveHost host(wideWidth, 300, std::vector<Bytes>(300, literalRow()));
        host.kernel.writeResult(1, stored);
        EXPECT_EQ(host.save(), fltWriteFailed) << stored;
        EXPECT_EQ(host.sequence(), "prepare open alloc " + fetchWords(0, 255) + " write:32768 free close release");
        EXPECT_EQ(host.written().size(), static_cast<size_t>(std::max(stored, 0)));
        host.expectEverythingReleased();
    }
}

// What fltInfo and fltLoad make of a saved file: the lines in file order.
struct LoadedBack {
    int32_t infoResult = 0;
    int32_t loadResult = 0;
    FltFileInfo info{};
    std::vector<Bytes> lines;
};

// Copies the line's bytes, whole bytes including any padding bits, into the LoadedBack whose
// address travels through userData.
int32_t IMGFILTER_CDECL keepLine(FltFileInfo* info, HostBitmap*, uint8_t* line, int32_t, int32_t, int32_t,
                                 uintptr_t userData) {
    auto* loaded = reinterpret_cast<LoadedBack*>(userData);
    loaded->lines.emplace_back(line, line + (info->width + 7) / 8);
    return 1;
}

// Probes first and loads second, because the load's bitmap takes its width from the probed info.
// Neither result stops the function, so callers must check them. The calls run on the kernel
// passed in, so a host's sequence() is no longer that of the save alone afterwards.
LoadedBack loadBack(InstrumentedKernel& kernel, const Bytes& file) {
    LoadedBack loaded;
    // The probe reads 20 bytes and so refuses the shortest saved files
    // (a header with few codes); it is handed a copy padded to 20.
    Bytes probed = file;
    probed.resize(std::max<size_t>(probed.size(), 20), 0);
    kernel.addFile("probe-copy.img", probed);
    // The load gets the exact file, without the padding, so it sees what the save really wrote.
    kernel.addFile("load-copy.img", file);
    const int32_t handle = kernel.openForHost("probe-copy.img");
    FltInfoRequest infoRequest{};
    infoRequest.fileHandle = handle;
    infoRequest.fileInfo = &loaded.info;
    loaded.infoResult = fltInfo(&infoRequest);
    kernel.closeForHost(handle);
    HostBitmap bitmap{};
    bitmap.width = loaded.info.width;
    bitmap.bitsPerPixel = 1;
    FltLoadRequest loadRequest{};
    loadRequest.fileName = "load-copy.img";
    loadRequest.bitmap = &bitmap;
    loadRequest.lineCallback = &keepLine;
    loadRequest.userData = reinterpret_cast<uintptr_t>(&loaded);
    loadRequest.readBufferSize = 512;
    loadRequest.fileInfo = &loaded.info;
    loaded.loadResult = fltLoad(&loadRequest);
    return loaded;
}

// Rows of every kind of content for a row length: zeros, ones, a pattern
// byte, random bytes, alternating short runs of zeros and ones, lone bytes
// between equal pairs, and a random mix of two byte values. In rows longer
// than 127 bytes the first three are runs that must be cut.
std::vector<Bytes> rowsOfEveryKind(size_t length, std::mt19937& random) {
    // Gives seven rows, all of them empty when the length is 0. The random and the mixed row draw
    // from the generator in turn, so adding or moving a draw changes all data that follows for the
    // same seed.
    std::vector<Bytes> rows;
    rows.emplace_back(length, 0x00);
    rows.emplace_back(length, 0xFF);
    rows.emplace_back(length, 0x5A);
    Bytes randomBytes(length), shortRuns(length), pairs(length), alphabet(length);
    for (size_t i = 0; i < length; ++i) {
        randomBytes[i] = static_cast<uint8_t>(random());
        shortRuns[i] = (i / 3) % 2 == 0 ? 0x00 : 0xFF;
        // Two bytes of 0x77, then one taken from the index. At index 119 that byte is 0x77 as
        // well, so the pairs around it join into a run of five.
        pairs[i] = i % 3 == 2 ? static_cast<uint8_t>(i) : 0x77;
        alphabet[i] = static_cast<uint8_t>(random() % 3 == 0 ? 0x81 : 0x18);
    }
    rows.push_back(randomBytes);
    rows.push_back(shortRuns);
    rows.push_back(pairs);
    rows.push_back(alphabet);
    return rows;
}

// Widths 0 to 70 give row lengths of 0 to 9 bytes, with and without unused bits in the last byte.
// Each width is saved in both polarities and both row orders.
TEST(RoundTrip, EverySavedFileLoadsBackToTheFetchedRows) {
    std::mt19937 random(3);
    for (int32_t width = 0; width <= 70; ++width) {
        const size_t rowLength = static_cast<size_t>((width + 7) / 8);
        const std::vector<Bytes> rows = rowsOfEveryKind(rowLength, random);
        const int32_t height = static_cast<int32_t>(rows.size());
        for (const bool complemented : {false, true}) {
            for (const int32_t order : {int32_t{0}, int32_t{fltRowOrderBottomUp}}) {
                SaveHost host(width, height, rows);
                host.rowRecord[10] = complemented ? 1 : 0;
                host.bitmap.rowOrder = order;
                ASSERT_EQ(host.save(), fltOk);
                const LoadedBack loaded = loadBack(host.kernel, host.written());
                ASSERT_EQ(loaded.infoResult, fltOk);
                ASSERT_EQ(loaded.loadResult, fltOk) << "width " << width;
                EXPECT_EQ(loaded.info.width, width);
                EXPECT_EQ(loaded.info.height, height);
                EXPECT_EQ(loaded.info.bitsPerPixel, 1);
                ASSERT_EQ(loaded.lines.size(), rows.size());
                for (size_t line = 0; line < rows.size(); ++line) {
                    Bytes expected = rows[order == fltRowOrderBottomUp ? rows.size() - 1 - line : line];
                    for (uint8_t& b : expected) {
                        // The file keeps the complemented bytes and loading does not turn them
                        // back, so the expected line is complemented here.
                        b = complemented ? static_cast<uint8_t>(~b) : b;
                    }
                    EXPECT_EQ(loaded.lines[line], expected)
                        << "width " << width << ", line " << line << (complemented ? ", complemented" : "");
                }
            }
        }
    }
}

TEST(RoundTrip, LongRowsOfMixedContentLoadBack) {
    // Rows of 8192 bytes whose codes cross the output buffer's end several
    // times.
    std::mt19937 random(11);
    std::vector<Bytes> rows;
    // Every row goes in twice, so equal rows follow each other and the total is large enough to
    // fill the buffer repeatedly.
    for (const Bytes& row : rowsOfEveryKind(8192, random)) {
        rows.push_back(row);
        rows.push_back(row);
    }
    SaveHost host(65535, static_cast<int32_t>(rows.size()), rows);
    host.bitmap.resolution = 600;
    ASSERT_EQ(host.save(), fltOk);
    // More than two writes means at least two full buffers before the final one.
    EXPECT_GT(host.kernel.callsOf(CallKind::write).size(), 2u);
    const LoadedBack loaded = loadBack(host.kernel, host.written());
    ASSERT_EQ(loaded.loadResult, fltOk);
    // The header stores a whole-number pixel size, so the resolution does not survive exactly: 600
    // comes back as 605.
    EXPECT_EQ(loaded.info.xResolution, 605);
    EXPECT_EQ(loaded.lines, rows);
}

}  // namespace
}  // namespace imgfilter::testing
