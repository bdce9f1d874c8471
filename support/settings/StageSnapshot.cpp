// The figures a scan derives from the stage settings, and their checks.
#include "StageSnapshot.h"

#include <cmath>

#include "IScanner01.h"

double StageSnapshot::TransportResolution() const
{
    return linespersec / vmotion * 25.4;
}

void StageSnapshot::CheckScanSpeeds(const char* source, int line) const
{
    if (!(std::isfinite(linespersec) && linespersec > 0.0 && std::isfinite(vmotion) && vmotion > 0.0))
        ThrowScannerError("invalid scan settings: linespersec and vmotion must be positive numbers", source,
                          line);
}

int StageSnapshot::ScanLineCount(const char* source, int line) const
{
    CheckScanSpeeds(source, line);
    const double transportResolution = TransportResolution();
    const double lines = std::fabs(startpos - stoppos) / 25.4 * transportResolution;
    // Also refuses not-a-number positions and an infinite resolution: the comparison is false for both.
    if (!(std::isfinite(transportResolution) && lines < 2147483648.0))
        ThrowScannerError("invalid scan settings: the travel gives no valid line count", source, line);
    return static_cast<int>(lines);
}
