// The host image library stand-in: raster descriptors, line addressing and owned images.
#include "lattice/raster.h"

#include <cstdlib>
#include <cstring>
#include <new>

raster_descriptor_t::raster_descriptor_t()
{
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

raster_descriptor_t::raster_descriptor_t(const libutil::vector2t_t<int>& size, int channelCount)
    : raster_descriptor_t()
{
    width = size.x;
    height = size.y;
    channels = channelCount;
    bitsPerSample = 8;
    bitsPerPixel = 8 * channelCount;
    bitsPerLine = bitsPerPixel * size.x;
}

unsigned int get_sl_size(const raster_descriptor_t& descriptor)
{
    return static_cast<unsigned int>(descriptor.bitsPerLine);
}

unsigned char* get_sl_pointer(const raster_descriptor_t& descriptor, int line)
{
    const uint64_t lineBytes = static_cast<uint32_t>(descriptor.bitsPerLine) >> 3;
    const uint64_t offset = lineBytes * static_cast<uint64_t>(static_cast<int64_t>(line));
    return reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(descriptor.data) + offset);
}

image_t::image_t(const raster_descriptor_t& descriptor) : m_descriptor(descriptor)
{
    const size_t lineBytes = static_cast<size_t>(static_cast<uint32_t>(descriptor.bitsPerLine) >> 3);
    const size_t minimumLine = descriptor.width > 0 ? static_cast<size_t>(descriptor.width) * 3 : 0;
    const size_t lines = descriptor.height > 0 ? static_cast<size_t>(descriptor.height) : 0;
    const size_t bytes = (lineBytes > minimumLine ? lineBytes : minimumLine) * lines;
    m_descriptor.data = static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
    if (!m_descriptor.data)
        throw std::bad_alloc();
}

image_t::~image_t()
{
    std::free(m_descriptor.data);
}

void* image_t::operator new(size_t size)
{
    return ::operator new(size);
}

void image_t::operator delete(void* pointer, size_t)
{
    ::operator delete(pointer);
}
