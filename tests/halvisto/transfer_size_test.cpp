// Halvisto's line-count bounds and byte counts: the worker's own guard behind the dialog's validator.
#include <gtest/gtest.h>

#include "TransferSize.h"

namespace {

// Pins the line-count limit and the byte count at the edge of a signed 32-bit integer. At 21888
// bytes a line (7296 x 3), 98112 lines take 2147475456 bytes, 8191 below the maximum, so one more
// line exceeds it. Zero lines are accepted and give zero bytes.
TEST(TransferSize, LineCountsThatFitThe32BitByteCount)
{
    EXPECT_TRUE(IsTransferableLineCount(0));
    EXPECT_TRUE(IsTransferableLineCount(98112));
    EXPECT_FALSE(IsTransferableLineCount(98113));
    EXPECT_FALSE(IsTransferableLineCount(-1));
    EXPECT_FALSE(IsTransferableLineCount(-2147483647 - 1));
    EXPECT_LE(98112LL * 21888, 2147483647LL);
    EXPECT_GT(98113LL * 21888, 2147483647LL);
}

TEST(TransferSize, ByteCountFollowsTheDescriptorInSizeT)
{
    const raster_descriptor_t largest(libutil::vector2t_t<int>{7296, 98112}, 3);
    EXPECT_EQ(ImageByteCount(largest), std::size_t(2147475456));
    const raster_descriptor_t empty(libutil::vector2t_t<int>{7296, 0}, 3);
    EXPECT_EQ(ImageByteCount(empty), 0u);
}

TEST(TransferSize, NeverMoreThanTheBufferTheImageGuarantees)
{
    raster_descriptor_t padded(libutil::vector2t_t<int>{10, 4}, 3);
    padded.bitsPerLine = 8 * 64;  // lines padded beyond width x 3
    // Counts 10 x 3 = 30 bytes a line, 120 in all, not the padded 64 x 4 = 256.
    EXPECT_EQ(ImageByteCount(padded), std::size_t(30 * 4));
    raster_descriptor_t negative(libutil::vector2t_t<int>{10, -4}, 3);
    EXPECT_EQ(ImageByteCount(negative), 0u);
}

}  // namespace
