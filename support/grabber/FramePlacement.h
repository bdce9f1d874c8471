// Where a capture's blocks of camera lines belong, by the frame number the grabber gives each block,
// so that a block that never came (or whose request failed) leaves its own lines empty instead of
// moving every later block up.
#pragma once

#include <cstdint>
#include <string>

#include "lattice/raster.h"

// One capture's placement, kept by the camera under its capture lock. The first block the capture
// takes in (or the block after the sync marker's, whether it comes or not) fixes frame F0; block F of H lines then holds camera lines
// (F - F0) x H to (F - F0) x H + H - 1. A raster line sums `linesPerRasterLine` consecutive camera
// lines (1: a camera line is a raster line); a raster line any of whose camera lines did not come is
// missing as a whole. The capture is complete at the first block whose lines reach the raster's end.
class FramePlacement {
public:
    // What the camera does with one block.
    struct Place {
        bool complete = false;        // the block reaches the raster's end: the capture is complete
        int64_t clearFrom = 0;        // raster lines [clearFrom, clearTo) are missing: the camera
        int64_t clearTo = 0;          //   clears them (never past the raster's end)
        int skip = 0;                 // camera lines at the block's start to leave out (in a missing raster line)
        int lines = 0;                // camera lines to take in after those (the part that fits)
        int64_t firstCameraLine = 0;  // the capture's camera line of the block's line `skip`
    };

    // A new capture of `rasterLines` raster lines of `linesPerRasterLine` camera lines each.
    void Start(int64_t rasterLines, int64_t linesPerRasterLine = 1);
    // The block of frame `frame` carried the sync marker: the capture begins with the frame after it.
    void StartAfter(int64_t frame);

    // Block `frame` (below 0: no number, taken as the frame after the last one placed) of `height`
    // camera lines arrived and will be taken in as the result says. A block behind those already
    // placed (or before F0) gets nothing to take in and no lines to clear.
    Place Deliver(int64_t frame, int height);
    // Block `frame` (below 0: no number, nothing to do) did not come usable (a failed request):
    // nothing to take in. Before the capture's first block it does nothing (only a block that came
    // fixes F0). It completes the capture when its lines, as many as the capture's blocks have, reach
    // the raster's end (they and those before it are then missing); otherwise its lines are cleared
    // when the next block comes.
    Place Lose(int64_t frame);

    bool Started() const { return m_firstFrame >= 0; }
    // True when frame `frame` lies in the raster: at or after F0, and not past the raster's last block.
    bool InRaster(int64_t frame) const;
    // Raster lines accounted for so far: taken in or missing.
    int64_t RasterLinesDone() const { return m_nextCameraLine / m_perRasterLine; }
    // Frames of the raster that were not taken in, up to the last block placed.
    int64_t LostFrames() const;
    // "the frame grabber did not deliver N of M lines (first missing: line K)"; empty when no raster
    // line is missing.
    std::string ShortfallText() const;

private:
    // Camera line of block `frame`'s first line; false when the frame lies before F0. F0 is fixed by
    // the first call, the capture's block height by the first that knows one.
    bool CameraLineOf(int64_t frame, int height, int64_t& line);
    void Clear(Place& place, int64_t toCameraLine);
    int64_t TotalCameraLines() const { return m_rasterLines * m_perRasterLine; }

    int64_t m_rasterLines = 0;
    int64_t m_perRasterLine = 1;
    int64_t m_firstFrame = -1;      // F0; -1 until the first block
    int64_t m_blockLines = 0;       // H of the first block, for the raster's last frame
    int64_t m_lastFrame = -1;       // the last frame placed (delivered or lost)
    int64_t m_nextCameraLine = 0;   // camera lines accounted for
    int64_t m_clearedTo = 0;        // raster lines up to here were cleared as missing (or lie before)
    int64_t m_taken = 0;            // frames taken in
    int64_t m_missing = 0;
    int64_t m_firstMissing = -1;
};

// Clears the raster lines that `place` found missing (the camera's lines of blocks that did not
// come); true when it cleared any. Under the camera's capture lock.
bool ClearMissingLines(const raster_descriptor_t& raster, const FramePlacement::Place& place);
