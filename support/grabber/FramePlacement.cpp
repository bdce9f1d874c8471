// A capture's blocks placed by their frame numbers.
#include "FramePlacement.h"

#include <algorithm>
#include <cstring>

// Turns the grabber's frame numbers into positions in the raster, so that a jump in the numbers
// becomes a range of raster lines to clear. Start resets everything; Deliver and Lose then get a
// block's position from CameraLineOf, and Clear books what lies between the camera lines accounted
// for so far and that position. Within a capture that count never goes back, so a late or repeated
// block is dropped. ClearMissingLines alone writes to the raster.
void FramePlacement::Start(int64_t rasterLines, int64_t linesPerRasterLine)
{
    *this = FramePlacement();
    m_rasterLines = std::max<int64_t>(rasterLines, 0);
    m_perRasterLine = std::max<int64_t>(linesPerRasterLine, 1);
}

void FramePlacement::StartAfter(int64_t frame)
{
    if (frame < 0 || m_firstFrame >= 0)
        return;
    m_firstFrame = frame + 1;
    m_lastFrame = frame;
}

bool FramePlacement::CameraLineOf(int64_t frame, int height, int64_t& line)
{
    if (m_firstFrame < 0)
        m_firstFrame = frame;
    if (m_blockLines == 0 && height > 0)
        m_blockLines = height;
    // Lose passes height 0, so after StartAfter a lost frame has no position until a delivered
    // block has set the height.
    if (frame < m_firstFrame || m_blockLines == 0)
        return false;
    const int64_t total = TotalCameraLines();
    const int64_t blocks = frame - m_firstFrame;
    // Past the raster's end the exact line does not matter: kept from overflowing.
    line = blocks > total / m_blockLines ? total : blocks * m_blockLines;
    return true;
}

void FramePlacement::Clear(Place& place, int64_t toCameraLine)
{
    if (toCameraLine <= m_nextCameraLine)
        return;  // no gap
    const int64_t from = std::max(m_nextCameraLine / m_perRasterLine, m_clearedTo);
    const int64_t to = std::min((toCameraLine + m_perRasterLine - 1) / m_perRasterLine, m_rasterLines);
    // Advanced before the early return, because a gap inside an already cleared raster line still
    // counts as accounted for.
    m_nextCameraLine = std::max(m_nextCameraLine, toCameraLine);
    if (to <= from)
        return;
    place.clearFrom = from;
    place.clearTo = to;
    m_clearedTo = to;
    m_missing += to - from;
    if (m_firstMissing < 0)
        m_firstMissing = from;
}

FramePlacement::Place FramePlacement::Deliver(int64_t frame, int height)
{
    Place place;
    height = std::max(height, 0);
    if (frame < 0)
        frame = m_lastFrame + 1;
    int64_t first = 0;
    if (!CameraLineOf(frame, height, first) || first < m_nextCameraLine)
        return place;
    m_lastFrame = frame;
    const int64_t total = TotalCameraLines();
    Clear(place, first);
    if (first >= total) {
        place.complete = true;
        return place;
    }
    m_taken += 1;
    // Lines that belong to a raster line already missing stay out of it.
    const int64_t skip = std::min<int64_t>(height, std::max<int64_t>(0, m_clearedTo * m_perRasterLine - first));
    place.skip = static_cast<int>(skip);
    place.firstCameraLine = first + skip;
    place.lines = static_cast<int>(std::min<int64_t>(height - skip, total - place.firstCameraLine));
    m_nextCameraLine = place.firstCameraLine + place.lines;
    place.complete = first + height >= total;
    return place;
}

FramePlacement::Place FramePlacement::Lose(int64_t frame)
{
    Place place;
    int64_t first = 0;
    if (frame < 0 || !Started() || !CameraLineOf(frame, 0, first) || first < m_nextCameraLine)
        return place;
    m_lastFrame = frame;
    const int64_t total = TotalCameraLines();
    // Otherwise its lines are cleared when the next block shows where the gap ends.
    if (first + m_blockLines >= total) {
        // No later block need follow to reveal this gap, so it is booked here up to the raster's
        // end.
        Clear(place, total);
        place.complete = true;
    }
    return place;
}

bool FramePlacement::InRaster(int64_t frame) const
{
    if (m_firstFrame < 0 || frame < m_firstFrame)
        return false;
    if (m_blockLines == 0)
        return true;
    // Rounded up, as the last block may only partly fit: 100 camera lines in blocks of 32 take 4
    // frames.
    const int64_t frames = (TotalCameraLines() + m_blockLines - 1) / m_blockLines;
    return frame - m_firstFrame < frames;
}

int64_t FramePlacement::LostFrames() const
{
    if (m_firstFrame < 0 || m_blockLines == 0)
        return 0;
    const int64_t frames = (TotalCameraLines() + m_blockLines - 1) / m_blockLines;
    // Frames past the raster's end do not count as lost.
    const int64_t last = std::min(m_lastFrame, m_firstFrame + frames - 1);
    return std::max<int64_t>(0, last - m_firstFrame + 1 - m_taken);
}

std::string FramePlacement::ShortfallText() const
{
    if (m_missing == 0)
        return std::string();
    return "the frame grabber did not deliver " + std::to_string(m_missing) + " of " + std::to_string(m_rasterLines) +
           " lines (first missing: line " + std::to_string(m_firstMissing) + ")";
}

bool ClearMissingLines(const raster_descriptor_t& raster, const FramePlacement::Place& place)
{
    if (place.clearTo <= place.clearFrom)
        return false;
    const size_t lineBytes = get_sl_size(raster) / 8;
    // One call for the whole range needs the scan lines to lie back to back in memory.
    std::memset(get_sl_pointer(raster, static_cast<int>(place.clearFrom)), 0,
                lineBytes * static_cast<size_t>(place.clearTo - place.clearFrom));
    return true;
}
