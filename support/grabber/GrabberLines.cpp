// The active camera description's size and the sync-marker test, for every grabber camera.
#include "GrabberLines.h"

#include <algorithm>
#include <cstdint>

#include "ConfigValue.h"
#include "StageSnapshot.h"
#include "mvIMPACT/acquire.h"

namespace mv = mvIMPACT::acquire;

int64_t RequestFrameNumber(mv::Request& request)
{
    try {
        // Negative readings collapse to -1, so callers have one value to test for "not known", the
        // same one a failed read gives.
        return std::max<int64_t>(request.infoFrameNr.read(), -1);
    } catch (...) {
        return -1;
    }
}

int64_t RequestFinishedAt(mv::Request& request)
{
    try {
        return std::max<int64_t>(request.infoTimeStamp_us.read(), -1);
    } catch (...) {
        return -1;
    }
}

double ConfiguredLineRate(IConfiguration& configuration)
{
    return GetConfigValue<double>(configuration, "linespersec", StageSnapshot().linespersec);
}

libutil::vector2t_t<int> GetActiveImageSize(mv::Device* device, const libutil::vector2t_t<int>& sizeOnFailure)
{
    libutil::vector2t_t<int> size = {-1, -1};
    try {
        mv::CameraDescriptionManager descriptions(device);
        mv::CameraSettingsFrameGrabber settings(device, "Base");
        if (settings.type.isValid()) {
            const auto dictionary = settings.type.getTranslationDict();
            const int current = settings.type.read();
            // The setting holds a number, but descriptions are looked up by name, so the
            // dictionary is searched backwards by value. With no match, size stays (-1, -1).
            for (const auto& entry : dictionary) {
                if (entry.second != current)
                    continue;
                if (mv::CameraDescription* description = descriptions.cameraDescriptionByName(entry.first))
                    size = {description->activeVideoAoi.w.read(), description->activeVideoAoi.h.read()};
            }
        }
    } catch (const mv::ImpactAcquireException&) {
        size = sizeOnFailure;
    }
    return size;
}

bool PassesSyncMarkerTest(const AcquiredBlock& block, double threshold)
{
    if (!block.data || block.height <= 0 || block.linePitch <= 0 || block.width <= 0)
        return false;
    const int c = ((block.width / 2) * 3) / 8;
    // Only samples inside the line count: narrow lines shrink the window, and an empty window fails.
    const int64_t lineBytes = std::min<int64_t>(block.linePitch, static_cast<int64_t>(block.width) * 3);
    // Needed for a pitch of 1 or 2: (2 - 3) / 6 truncates to 0, so the window would hold sample 0
    // and read byte 2, past the line.
    if (lineBytes < 3)
        return false;
    const int first = std::max(c - 50, 0);
    // Sample k reads byte 6k + 2, which must stay below lineBytes. For width 100 and pitch 300, c
    // is 18, first 0 and last min(67, 49) = 49, whose byte is 296.
    const int last = static_cast<int>(std::min<int64_t>(c + 49, (lineBytes - 3) / 6));
    // An empty window would make count zero or negative, and a sum of 0 would then pass a positive
    // threshold.
    if (last < first)
        return false;
    double sum = 0.0;
    for (int j = 0; j < block.height; ++j) {
        const unsigned char* line = block.data + static_cast<int64_t>(j) * block.linePitch;
        for (int k = first; k <= last; ++k)
            sum += line[6 * k + 2];
    }
    const double count = static_cast<double>(last - first + 1) * block.height;
    // Compares totals instead of dividing: 100 samples on 10 lines at threshold 128 need a sum of
    // 128000, and equality passes.
    return sum >= count * threshold;
}
