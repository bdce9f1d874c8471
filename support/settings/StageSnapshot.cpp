// The figures a scan derives from the stage settings, and their checks.
#include "StageSnapshot.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "ConfigValue.h"
#include "IScanner01.h"

// Holds one table of allowed ranges and the calculations that turn the stage fields into scan
// figures. CheckRanges walks the table and then tests microsteps, while RangeOf searches the same
// table for a single field. ScanLineCount runs CheckScanSpeeds before it divides by vmotion in
// TransportResolution, and then bounds the result. Nothing here takes a lock, so the fields must
// not change during a call.
const std::vector<SettingRange>& SettingRanges()
{
    static const std::vector<SettingRange> ranges = {
        {"threadpitch", &StageSnapshot::threadpitch, 0.1, 500},
        {"degstep", &StageSnapshot::degstep, 0.5, 5},
        {"maxdist", &StageSnapshot::maxdist, 1, 5000},
        {"startpos", &StageSnapshot::startpos, -5000, 5000},
        {"stoppos", &StageSnapshot::stoppos, -5000, 5000},
        {"placepos", &StageSnapshot::placepos, -5000, 5000},
        {"accel", &StageSnapshot::accel, 1, 500000},
        {"deccel", &StageSnapshot::deccel, 1, 500000},
        {"vinitial", &StageSnapshot::vinitial, 1, 10000},
        {"vmotion", &StageSnapshot::vmotion, 1, 10000},
        {"runcurrent", &StageSnapshot::runcurrent, 1, 100},
        {"holdcurrent", &StageSnapshot::holdcurrent, 1, 100},
        {"linespersec", &StageSnapshot::linespersec, 1, 100000},
        {"ccdresolution", &StageSnapshot::ccdresolution, 1, 100000},
    };
    return ranges;
}

// Compares member pointers, not values. The reference points into the static table and stays valid
// after the call.
const SettingRange& RangeOf(double StageSnapshot::*field)
{
    for (const SettingRange& range : SettingRanges())
        if (range.field == field)
            return range;
    // Reached when a double field is added to StageSnapshot without a row in the table, or for a
    // null member pointer.
    throw std::logic_error("a settings field without a range");
}

void StageSnapshot::CheckRanges() const
{
    const auto within = [](const std::string& minimum, const std::string& maximum) {
        return "within " + minimum + " to " + maximum;
    };
    for (const SettingRange& range : SettingRanges()) {
        const double value = this->*range.field;
        // Also refuses not-a-number: both comparisons are false for it.
        if (!(value >= range.minimum && value <= range.maximum))
            throw SettingsValueError(range.key, NumberText(value),
                                     within(NumberText(range.minimum), NumberText(range.maximum)));
    }
    // Checked apart from the table, whose member pointers take only double fields.
    if (microsteps < kMicrostepsMinimum || microsteps > kMicrostepsMaximum)
        throw SettingsValueError("microsteps", std::to_string(microsteps),
                                 within(std::to_string(kMicrostepsMinimum), std::to_string(kMicrostepsMaximum)));
}

double StageSnapshot::TransportResolution() const
{
    // Lines per second over mm per second gives lines per mm; 25.4 mm per inch makes it dpi. The
    // defaults give 22050 / 80 * 25.4 = 7000.875.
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
    // The direction of travel does not matter. The defaults give 400 mm / 25.4 * 7000.875, about
    // 110250 lines.
    const double lines = std::fabs(startpos - stoppos) / 25.4 * transportResolution;
    // Also refuses not-a-number positions and an infinite resolution: the comparison is false for both.
    if (!(std::isfinite(transportResolution) && lines < 2147483648.0))
        ThrowScannerError("invalid scan settings: the travel gives no valid line count", source, line);
    // Drops a fraction of a line; equal positions give 0, which is not refused.
    return static_cast<int>(lines);
}
