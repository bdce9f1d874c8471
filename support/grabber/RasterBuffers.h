// The pixel buffer of a grabber camera's raster, and the one made ready for the next capture while
// the stage moves to its start, shared by the grabber cameras.
#pragma once

#include <cstdint>
#include <functional>

#include "LargeBuffer.h"

// Held by a camera's capture core, whose capture lock guards it. Buffers are never cleared: a capture
// writes every line of its raster (or clears those that did not come).
class RasterBuffers {
public:
    // True when the held or an earlier prepared buffer has `bytes`: a capture of that size needs no
    // new one.
    bool Holds(uint64_t bytes) const;
    // A buffer of `bytes` made ready ahead of a capture start: mapped, with the kernel backing every
    // page, so that the capture's first write into a page never waits for it. `stop` (may be empty) is
    // asked between slices and abandons the preparation. Empty where it cannot help: memory short
    // (the held buffer, which the host may still read, stays until the capture starts, so a new one
    // is prepared only while it takes at most half of the memory available), or no memory at all; the
    // capture start then maps its buffer as before. Touches no buffer held here.
    static LargeBuffer Prefaulted(uint64_t bytes, const std::function<bool()>& stop);
    // Keeps `prepared` for the next capture start; returns the one it replaces, for the caller to
    // unmap after the lock is released.
    LargeBuffer KeepPrepared(LargeBuffer prepared);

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
