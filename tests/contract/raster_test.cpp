// The host raster record: default value, sized constructor, line addressing past 2 GB, images.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "lattice/raster.h"

namespace {

TEST(Raster, DefaultIsAllZero)
{
    const raster_descriptor_t descriptor;
    unsigned char zero[80] = {};
    EXPECT_EQ(std::memcmp(&descriptor, zero, 80), 0);
}

TEST(Raster, SizedConstructorDescribesEightBitRgb)
{
    const raster_descriptor_t d(libutil::vector2t_t<int>{7296, 100}, 3);
    EXPECT_EQ(d.width, 7296);
    EXPECT_EQ(d.height, 100);
    EXPECT_EQ(d.channels, 3);
    EXPECT_EQ(d.bitsPerSample, 8);
    EXPECT_EQ(d.bitsPerPixel, 24);
    EXPECT_EQ(get_sl_size(d), 7296u * 24u);
    EXPECT_EQ(d.data, nullptr);
}

TEST(Raster, LineSizeIsTheStoredField)
{
    raster_descriptor_t d(libutil::vector2t_t<int>{10, 10}, 3);
    d.bitsPerLine = 1234 * 8;
    EXPECT_EQ(get_sl_size(d), 1234u * 8u);
}

TEST(Raster, LinePointerUsesSixtyFourBitOffsets)
{
    // 21888-byte lines: line 200000 lies past 4 GB; only the address is computed.
    raster_descriptor_t d(libutil::vector2t_t<int>{7296, 200000}, 3);
    d.data = reinterpret_cast<unsigned char*>(uintptr_t(0x100000000000ull));
    const uintptr_t expected = uintptr_t(0x100000000000ull) + uintptr_t(21888) * 199999u;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(get_sl_pointer(d, 199999)), expected);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(get_sl_pointer(d, 0)), uintptr_t(0x100000000000ull));
}

TEST(Raster, ImageOwnsABufferOfTheDescribedSize)
{
    const raster_descriptor_t d(libutil::vector2t_t<int>{16, 4}, 3);
    std::shared_ptr<image_t> image(new image_t(d));
    const raster_descriptor_t& own = image->get_descriptor();
    ASSERT_NE(own.data, nullptr);
    std::memset(own.data, 0xAB, 16 * 3 * 4);  // the whole buffer is writable (ASan checks bounds)
    EXPECT_EQ(own.width, 16);
    EXPECT_EQ(own.height, 4);
}

}  // namespace
