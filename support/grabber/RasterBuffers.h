// The pixel buffer of a grabber camera's raster, and the one made ready for the next capture while
// the stage moves to its start, shared by the grabber cameras.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "LargeBuffer.h"

// Held by a camera and guarded by its capture lock, which every call but Prepare expects held.
// Buffers are never cleared: a capture writes every line of its raster (or clears those that did
// not come).
class RasterBuffers {
public:
    // The held buffer (null when none) and its byte size.
    unsigned char* Data() const { return m_held.Data(); }
    uint64_t Bytes() const { return m_held ? m_held.Size() : 0; }

    // Makes a buffer of `bytes` ready ahead of a capture start, taking `lock` (the capture lock) only
    // to look and to store: when neither the held nor an earlier prepared buffer has that size, maps
    // one and has the kernel back every page, so that the capture's first write into a page never
    // waits for it. `stop` (may be empty) is asked between slices and abandons the preparation. Does
    // nothing where it cannot help: memory short (the held buffer, which the host may still read,
    // stays until the capture starts, so a new one is prepared only while it takes at most half of
    // the memory available), or no memory at all; the capture start then maps its buffer as before.
    // Scan thread, without the lock held.
    void Prepare(std::mutex& lock, uint64_t bytes, const std::function<bool()>& stop);

    // The buffer of a capture of `bytes` (capture start): the held one when it has that size, else the
    // prepared one when it has, else a new mapping, which the capture's own writes fault in. The
    // buffers given up go to `released` and `unused`, which the caller unmaps after the lock is
    // released: unmapping a large raster takes milliseconds in which the acquisition thread could not
    // work. Throws std::bad_alloc when no memory can be had.
    unsigned char* TakeFor(uint64_t bytes, LargeBuffer& released, LargeBuffer& unused);

    // Frees both buffers (Close).
    void Reset();

private:
    LargeBuffer m_held;
    LargeBuffer m_prepared;
};
