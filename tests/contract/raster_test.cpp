// The host raster record: default value, sized constructor, line addressing past 2 GB, images.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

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

TEST(Raster, ANewImageOfTheSameByteSizeTakesThePagesOfTheLastOne)
{
    // 7296-pixel lines, as the network plug-in builds them; the second image is a new object.
    const raster_descriptor_t d(libutil::vector2t_t<int>{7296, 200}, 3);
    const size_t bytes = size_t(7296) * 3 * 200;
    unsigned char* first = nullptr;
    {
        std::shared_ptr<image_t> image(new image_t(d));
        first = image->get_descriptor().data;
        std::memset(first, 0x33, bytes);
    }
    std::shared_ptr<image_t> again(new image_t(d));
    EXPECT_EQ(again->get_descriptor().data, first);
    std::memset(again->get_descriptor().data, 0x44, bytes);

    // While that one lives, another of the same size gets a buffer of its own.
    std::shared_ptr<image_t> other(new image_t(d));
    EXPECT_NE(other->get_descriptor().data, again->get_descriptor().data);
    std::memset(other->get_descriptor().data, 0x55, bytes);
    EXPECT_EQ(again->get_descriptor().data[bytes - 1], 0x44);

    // Another size never gets a smaller kept buffer.
    other.reset();
    const raster_descriptor_t larger(libutil::vector2t_t<int>{7296, 201}, 3);
    std::shared_ptr<image_t> grown(new image_t(larger));
    std::memset(grown->get_descriptor().data, 0x66, bytes + size_t(7296) * 3);
}

TEST(Raster, ImagesComeAndGoOnSeveralThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                const raster_descriptor_t d(libutil::vector2t_t<int>{7296, 10 + (i + t) % 3}, 3);
                std::shared_ptr<image_t> image(new image_t(d));
                std::memset(image->get_descriptor().data, t, size_t(7296) * 3 * static_cast<size_t>(d.height));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace
