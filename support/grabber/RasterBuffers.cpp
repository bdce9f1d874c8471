// A grabber camera's raster buffer and its preparation ahead of a capture.
#include "RasterBuffers.h"

#include <new>
#include <utility>

void RasterBuffers::Prepare(std::mutex& lock, uint64_t bytes, const std::function<bool()>& stop)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if ((m_held && m_held.Size() == bytes) || (m_prepared && m_prepared.Size() == bytes))
            return;  // already in memory
    }
    if (bytes > LargeBuffer::AvailableMemory() / 2)
        return;
    LargeBuffer prepared;
    try {
        prepared = LargeBuffer(bytes);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!prepared.Prefault(stop))
        return;
    // The one it replaces is unmapped after the lock.
    LargeBuffer unused;
    std::lock_guard<std::mutex> guard(lock);
    unused = std::exchange(m_prepared, std::move(prepared));
}

unsigned char* RasterBuffers::TakeFor(uint64_t bytes, LargeBuffer& released, LargeBuffer& unused)
{
    unused = std::move(m_prepared);
    if (m_held && m_held.Size() == bytes)
        return m_held.Data();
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
