// Large buffers: every size usable end to end, huge-page alignment and advice, ownership and freeing,
// and clearing a part without touching pages that were never used.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "LargeBuffer.h"
#include "process_memory.h"

namespace {

// AddressSanitizer's heap serves the buffers in its builds, so that it can check their bounds.
const bool kSanitizerHeap = !LargeBuffer::UsesHugePages(LargeBuffer::HugePageSize());

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

bool AlignedTo(const void* address, std::size_t alignment)
{
    return reinterpret_cast<std::uintptr_t>(address) % alignment == 0;
}

TEST(LargeBuffer, EverySizeIsUsableToItsLastByte)
{
    const std::size_t huge = LargeBuffer::HugePageSize();
    const std::vector<std::size_t> sizes = {0, 1, kPage - 1, kPage, kPage + 1, huge - 1, huge, huge + 1,
                                            3 * huge + 21888};
    for (std::size_t bytes : sizes) {
        SCOPED_TRACE("bytes " + std::to_string(bytes));
        LargeBuffer buffer(bytes);
        ASSERT_NE(buffer.Data(), nullptr);
        EXPECT_TRUE(static_cast<bool>(buffer));
        EXPECT_EQ(buffer.Size(), bytes);
        if (!kSanitizerHeap) {
            EXPECT_TRUE(AlignedTo(buffer.Data(), kPage));
        }
        EXPECT_EQ(LargeBuffer::UsesHugePages(bytes), !kSanitizerHeap && bytes >= huge);
        if (LargeBuffer::UsesHugePages(bytes)) {
            EXPECT_TRUE(AlignedTo(buffer.Data(), huge));
        }
        // AddressSanitizer checks that exactly these bytes, and no more, belong to the buffer.
        std::memset(buffer.Data(), 0x5A, bytes);
        if (bytes > 0) {
            EXPECT_EQ(buffer.Data()[0], 0x5A);
            EXPECT_EQ(buffer.Data()[bytes - 1], 0x5A);
        }
    }
}

TEST(LargeBuffer, LargeBuffersAreAdvisedForHugePages)
{
    if (kSanitizerHeap)
        GTEST_SKIP() << "AddressSanitizer's heap serves the buffers here";
    if (!TransparentHugePagesOffered())
        GTEST_SKIP() << "the kernel offers no transparent huge pages";
    LargeBuffer large(4 * LargeBuffer::HugePageSize() + 100);
    large.Data()[0] = 1;
    EXPECT_EQ(SmapsField(large.Data(), "THPeligible:"), "1");
    // A buffer smaller than a huge page would waste most of one: it keeps ordinary pages.
    LargeBuffer small(LargeBuffer::HugePageSize() / 2);
    small.Data()[0] = 1;
    EXPECT_EQ(SmapsField(small.Data(), "THPeligible:"), "0");
}

// mincore fails with ENOMEM on addresses that are no longer mapped.
bool Mapped(const void* address)
{
    unsigned char resident = 0;
    void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(kPage - 1));
    return mincore(page, kPage, &resident) == 0 || errno != ENOMEM;
}

TEST(LargeBuffer, OwnershipMovesAndTheMemoryIsGivenBack)
{
    const std::size_t bytes = 2 * LargeBuffer::HugePageSize() + 7;
    LargeBuffer first(bytes);
    unsigned char* data = first.Data();
    data[bytes - 1] = 7;

    LargeBuffer second(std::move(first));
    EXPECT_FALSE(static_cast<bool>(first));
    EXPECT_EQ(first.Size(), 0u);
    EXPECT_EQ(second.Data(), data);
    EXPECT_EQ(second.Size(), bytes);

    LargeBuffer adopted = LargeBuffer::Adopt(second.Release(), bytes);
    EXPECT_FALSE(static_cast<bool>(second));
    ASSERT_EQ(adopted.Data(), data);
    EXPECT_EQ(adopted.Data()[bytes - 1], 7);

    LargeBuffer assigned(kPage);
    assigned = std::move(adopted);
    EXPECT_EQ(assigned.Data(), data);

    assigned.Reset();
    EXPECT_EQ(assigned.Data(), nullptr);
    EXPECT_EQ(assigned.Size(), 0u);
    if (!kSanitizerHeap) {
        // The whole mapping is gone, including the rounded-up last huge page.
        EXPECT_FALSE(Mapped(data));
        EXPECT_FALSE(Mapped(data + bytes - 1));
        EXPECT_FALSE(Mapped(data + 3 * LargeBuffer::HugePageSize() - 1));
    }
}

TEST(LargeBuffer, PrefaultBringsInEveryPageUnlessStopped)
{
    const std::size_t bytes = 40 * LargeBuffer::HugePageSize() + 100;
    LargeBuffer buffer(bytes);
    EXPECT_LT(ResidentShare(buffer.Data(), bytes), 0.01);
    int asked = 0;
    EXPECT_FALSE(buffer.Prefault([&asked] { return ++asked == 2; }));  // stopped before the second slice
    const double share = ResidentShare(buffer.Data(), bytes);
    EXPECT_GT(share, 0.0);
    EXPECT_LT(share, 1.0);
    EXPECT_TRUE(buffer.Prefault());
    EXPECT_EQ(ResidentShare(buffer.Data(), bytes), 1.0);
    std::memset(buffer.Data(), 0x77, bytes);
}

TEST(LargeBuffer, DiscardedContentsStayWritable)
{
    const std::size_t bytes = LargeBuffer::HugePageSize() + 3 * kPage;
    LargeBuffer buffer(bytes);
    std::memset(buffer.Data(), 0x11, bytes);
    buffer.DiscardContents();
    // Each byte now reads either what it held or zero, and writes take hold again.
    EXPECT_TRUE(buffer.Data()[5] == 0x11 || buffer.Data()[5] == 0);
    std::memset(buffer.Data(), 0x22, bytes);
    EXPECT_EQ(buffer.Data()[bytes - 1], 0x22);
}

// Ranges to clear in a buffer of a few huge pages and an odd tail: inside one page, across one page
// boundary, whole pages, huge pages, both edges partial, up to the end, and nothing.
struct ClearCase {
    const char* name;
    std::size_t offset;
    std::size_t length;  // SIZE_MAX: to the end of the buffer
};

const std::size_t kHuge = LargeBuffer::HugePageSize();
const std::size_t kClearBufferBytes = 6 * kHuge + 21888 * 3 + 5;

const ClearCase kClearCases[] = {
    {"inside one page", 100, 50},
    {"across a page boundary", kPage - 10, 20},
    {"whole pages", 2 * kPage, 5 * kPage},
    {"one huge page", kHuge, kHuge},
    {"both edges partial over huge pages", 3 * kPage + 7, 2 * kHuge + 100},
    {"to the end", 21888 * 17 + 3, SIZE_MAX},
    {"the whole buffer", 0, SIZE_MAX},
    {"nothing", 4 * kPage + 1, 0},
};

std::size_t LengthOf(const ClearCase& c)
{
    return c.length == SIZE_MAX ? kClearBufferBytes - c.offset : c.length;
}

// Empty when the bytes [begin, end) of data all hold `value`.
std::string CheckBytes(const unsigned char* data, std::size_t begin, std::size_t end, unsigned char value)
{
    // Compared a block at a time, which keeps the sanitizers' builds quick.
    const std::vector<unsigned char> block(1 << 16, value);
    for (std::size_t at = begin; at < end; at += block.size()) {
        const std::size_t length = std::min(block.size(), end - at);
        if (std::memcmp(data + at, block.data(), length) == 0)
            continue;
        for (std::size_t i = at; i < at + length; ++i)
            if (data[i] != value)
                return "byte " + std::to_string(i) + " is " + std::to_string(data[i]) + ", not " + std::to_string(value);
    }
    return "";
}

// Empty when [offset, offset + length) reads zero and every other byte still holds `pattern`.
std::string CheckCleared(const unsigned char* data, std::size_t offset, std::size_t length, unsigned char pattern)
{
    return CheckBytes(data, 0, offset, pattern) + CheckBytes(data, offset, offset + length, 0) +
           CheckBytes(data, offset + length, kClearBufferBytes, pattern);
}

TEST(LargeBuffer, ClearRangeZeroesExactlyTheRangeOverEarlierContents)
{
    for (const ClearCase& c : kClearCases) {
        SCOPED_TRACE(c.name);
        const std::size_t length = LengthOf(c);
        // Written contents, and the same given up to the kernel as a recycled image's buffer is.
        for (bool discarded : {false, true}) {
            SCOPED_TRACE(discarded ? "contents discarded" : "contents written");
            LargeBuffer buffer(kClearBufferBytes);
            std::memset(buffer.Data(), 0xA5, kClearBufferBytes);
            if (discarded) {
                buffer.DiscardContents();
                std::memset(buffer.Data(), 0xA5, kClearBufferBytes);  // pages written again take hold
            }
            LargeBuffer::ClearRange(buffer.Data() + c.offset, length);
            // The whole pages inside the range went back to the kernel (looked at before anything reads
            // them: a read maps the kernel's zero page, which counts as present here). Where the buffer
            // has huge pages, only the huge pages wholly inside: the kernel's background collapse may
            // fill a partly given-back huge page again at any time.
            const std::size_t unit = LargeBuffer::UsesHugePages(kClearBufferBytes) ? kHuge : kPage;
            const std::size_t wholeBegin = (c.offset + unit - 1) / unit * unit;
            const std::size_t wholeEnd = (c.offset + length) / unit * unit;
            if (!kSanitizerHeap && wholeEnd > wholeBegin) {
                EXPECT_EQ(ResidentShare(buffer.Data() + wholeBegin, wholeEnd - wholeBegin), 0.0);
            }
            EXPECT_EQ(CheckCleared(buffer.Data(), c.offset, length, 0xA5), "");
        }
    }
}

// What reading the two edge pages of a range may bring in: nothing where the kernel maps its huge
// zero page for a read (its default), else a huge page each; and a little for the rest of the process.
long EdgeReadAllowanceKiB()
{
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/use_zero_page");
    int useZeroPage = 1;
    setting >> useZeroPage;
    return 256 + (useZeroPage == 1 ? 0 : static_cast<long>(2 * kHuge / 1024));
}

TEST(LargeBuffer, ClearRangeBringsInNoPageThatWasNeverUsed)
{
    if (kSanitizerHeap)
        GTEST_SKIP() << "AddressSanitizer's heap serves the buffers here, and they are cleared by writing";
    for (const ClearCase& c : kClearCases) {
        SCOPED_TRACE(c.name);
        const std::size_t length = LengthOf(c);
        LargeBuffer buffer(kClearBufferBytes);
        // The bytes just around the range are in use; the range itself never was.
        if (c.offset > 0)
            buffer.Data()[c.offset - 1] = 0xA5;
        if (c.offset + length < kClearBufferBytes)
            buffer.Data()[c.offset + length] = 0xA5;
        // The process's resident memory, which the kernel's zero page (what an unused page reads
        // as) does not count; a write of the range would bring in up to 12 MB.
        const long rssBefore = StatusKiB("VmRSS:");
        LargeBuffer::ClearRange(buffer.Data() + c.offset, length);
        EXPECT_LT(StatusKiB("VmRSS:") - rssBefore, EdgeReadAllowanceKiB()) << "KiB brought in";
        for (std::size_t i = c.offset; i < c.offset + length; i += 997)
            ASSERT_EQ(buffer.Data()[i], 0) << "byte " << i;
        if (c.offset > 0) {
            EXPECT_EQ(buffer.Data()[c.offset - 1], 0xA5);
        }
        if (c.offset + length < kClearBufferBytes) {
            EXPECT_EQ(buffer.Data()[c.offset + length], 0xA5);
        }
    }
}

TEST(LargeBuffer, ImpossibleSizesThrowBadAlloc)
{
    if (kSanitizerHeap)
        GTEST_SKIP() << "AddressSanitizer reports an impossible size instead of failing the allocation";
    for (std::size_t bytes : {SIZE_MAX, SIZE_MAX - LargeBuffer::HugePageSize(), std::size_t(1) << 62}) {
        SCOPED_TRACE("bytes " + std::to_string(bytes));
        EXPECT_THROW(LargeBuffer buffer(bytes), std::bad_alloc);
    }
}

}  // namespace
