// Large buffers: every size usable end to end, huge-page alignment and advice, ownership and freeing.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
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
