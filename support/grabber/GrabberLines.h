// What the grabber cameras share about the lines a frame grabber delivers: their rate, the size of
// the active camera description and the sync-marker test.
#pragma once

#include <cstdint>

#include "lattice/raster.h"

class IConfiguration;

namespace mvIMPACT {
namespace acquire {
class Device;
class Request;
}  // namespace acquire
}  // namespace mvIMPACT

// One finished request's block of lines, as an acquisition thread reads it.
struct AcquiredBlock {
    const unsigned char* data;  // first line; may be null (a broken request)
    int linePitch;              // bytes from one line to the next
    int width;                  // pixels per line
    int height;                 // lines in the block
    int64_t frame = -1;         // its "FrameNr"; -1: none, the block after the last one
    int64_t finishedAt = -1;    // its "TimeStamp_us"; -1: not known
};

// The request's "FrameNr" and "TimeStamp_us"; -1 when the library cannot tell. Acquisition thread.
int64_t RequestFrameNumber(mvIMPACT::acquire::Request& request);
int64_t RequestFinishedAt(mvIMPACT::acquire::Request& request);

// The camera's line rate the scanner is opened with: the settings' "linespersec" (the record's
// default when the store holds none). Throws SettingsValueError for a text that is no number.
double ConfiguredLineRate(IConfiguration& configuration);

// The threshold of the sync-marker test when the settings name none.
constexpr double kDefaultSyncThreshold = 128.0;

// The size (pixels per line, lines per block) of the camera description that the grabber's "Base"
// setting selects; (-1, -1) when none is selected, sizeOnFailure when the library throws.
// Any thread; reads the device's properties only.
libutil::vector2t_t<int> GetActiveImageSize(mvIMPACT::acquire::Device* device,
                                            const libutil::vector2t_t<int>& sizeOnFailure);

// The sync-marker test on a block of 8-bit RGB lines: true when the mean blue value of the window
// around the middle of the line (every second pixel, about a hundred of them) reaches the threshold.
bool PassesSyncMarkerTest(const AcquiredBlock& block, double threshold);
