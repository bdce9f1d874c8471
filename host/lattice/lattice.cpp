// The host image library stand-in: raster descriptors, line addressing and owned images.
#include "lattice/raster.h"

#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "LargeBuffer.h"

namespace {

// Keeps the buffer of the image destroyed last for the next image of the same byte size. A scanner
// that builds a new image for every scan of one size then writes into pages it already has, instead
// of paying the kernel to map and clear a few hundred megabytes before the first byte lands. The kept
// buffer's contents are given up to the kernel, which may take its pages back when memory runs short.
// Any thread; internally locked.
class BufferRecycler {
public:
    LargeBuffer Take(size_t bytes)
    {
        LargeBuffer spare;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            spare = std::move(m_spare);
        }
        if (spare && spare.Size() == bytes)
            return spare;
        // Freed before the new buffer is mapped, so that the two never exist at once.
        spare.Reset();
        return LargeBuffer(bytes);
    }

    void Keep(LargeBuffer buffer) noexcept
    {
        buffer.DiscardContents();
        LargeBuffer older;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            older = std::exchange(m_spare, std::move(buffer));
        }
    }

private:
    std::mutex m_mutex;
    LargeBuffer m_spare;
};

// Never destroyed: an image may outlive the library's static objects at exit.
BufferRecycler& Recycler()
{
    static BufferRecycler* recycler = new BufferRecycler();
    return *recycler;
}

}  // namespace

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

image_t::image_t(const raster_descriptor_t& descriptor) : m_descriptor(descriptor), m_bufferBytes(0)
{
    const size_t lineBytes = static_cast<size_t>(static_cast<uint32_t>(descriptor.bitsPerLine) >> 3);
    const size_t minimumLine = descriptor.width > 0 ? static_cast<size_t>(descriptor.width) * 3 : 0;
    const size_t lines = descriptor.height > 0 ? static_cast<size_t>(descriptor.height) : 0;
    const size_t bytes = (lineBytes > minimumLine ? lineBytes : minimumLine) * lines;
    LargeBuffer buffer = Recycler().Take(bytes);
    m_bufferBytes = buffer.Size();
    m_descriptor.data = buffer.Release();
}

image_t::~image_t()
{
    Recycler().Keep(LargeBuffer::Adopt(m_descriptor.data, m_bufferBytes));
}

void* image_t::operator new(size_t size)
{
    return ::operator new(size);
}

void image_t::operator delete(void* pointer, size_t)
{
    ::operator delete(pointer);
}
