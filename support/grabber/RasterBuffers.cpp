// A grabber camera's raster buffer and its preparation ahead of a capture.
#include "RasterBuffers.h"

#include <new>
#include <utility>

bool RasterBuffers::Holds(uint64_t bytes) const
{
    return (m_held && m_held.Size() == bytes) || (m_prepared && m_prepared.Size() == bytes);
}

LargeBuffer RasterBuffers::Prefaulted(uint64_t bytes, const std::function<bool()>& stop)
{
    // With 5 GB available, a 2 GB raster is prepared and a 3 GB one is not.
    if (bytes > LargeBuffer::AvailableMemory() / 2)
        return LargeBuffer();
    LargeBuffer prepared;
    try {
        prepared = LargeBuffer(bytes);
    } catch (const std::bad_alloc&) {
        return LargeBuffer();
    }
    // A stopped preparation is dropped whole: the partly faulted mapping goes with the local
    // buffer.
    if (!prepared.Prefault(stop))
        return LargeBuffer();
    return prepared;
}

LargeBuffer RasterBuffers::KeepPrepared(LargeBuffer prepared)
{
    return std::exchange(m_prepared, std::move(prepared));
}

unsigned char* RasterBuffers::TakeFor(uint64_t bytes, LargeBuffer& released, LargeBuffer& unused)
{
    // Taken out even when the held buffer fits, so a prepared buffer lasts for one capture start
    // at most.
    unused = std::move(m_prepared);
    if (m_held && m_held.Size() == bytes)
        return m_held.Data();
    // Moved out before the new mapping is tried: if that throws, the old raster is already in
    // `released` and no longer held here.
    released = std::move(m_held);
    if (unused && unused.Size() == bytes)
        m_held = std::move(unused);
    else
        m_held = LargeBuffer(bytes);
    return m_held.Data();
}

void RasterBuffers::Reset()
{
    m_held.Reset();
    m_prepared.Reset();
}
