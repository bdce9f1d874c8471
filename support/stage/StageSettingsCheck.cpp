// The stage settings' check before the controller hears of them.
#include "StageSettingsCheck.h"

#include <cmath>
#include <string>

#include "ConfigValue.h"
#include "StepConversion.h"

namespace {

// Vets a snapshot of the stage settings in two passes: the plain ranges first, then the step
// counts that the lengths, speeds and accelerations would give. The second pass uses the same
// conversion as StepConversion, so both judge a count alike. Without a motor it is skipped.
std::string CountText(double untruncated)
{
    const double count = std::trunc(untruncated);
    // Converting a double beyond long long is undefined; 9e18 lies just below 2^63, and NaN fails
    // the comparison too.
    return std::fabs(count) < 9e18 ? std::to_string(static_cast<long long>(count)) : NumberText(count);
}

}  // namespace

void CheckStageSettings(const StageSnapshot& settings)
{
    settings.CheckRanges();
    if (!settings.motorpresent)
        return;
    const StepScale scale{settings.threadpitch, settings.degstep, settings.microsteps, 1 << settings.microsteps};
    // Takes the rounding half off again: 1843200.5 becomes 1843200 steps.
    const double perMillimetre = UntruncatedSteps(scale, 1.0) - 0.5;
    const struct {
        const char* key;
        double value;
    } lengths[] = {
        {"accel", settings.accel},       {"deccel", settings.deccel},   {"vinitial", settings.vinitial},
        {"vmotion", settings.vmotion},   {"startpos", settings.startpos}, {"stoppos", settings.stoppos},
        {"placepos", settings.placepos},
    };
    for (const auto& length : lengths) {
        const double steps = UntruncatedSteps(scale, length.value);
        // At 1843200 steps a mm, 1165 gives 2147328000 and passes, while 1166 gives 2149171200 and
        // throws.
        if (!FitsController(steps))
            throw SettingsValueError(length.key, NumberText(length.value),
                                     "a value the controller can take: it gives " + CountText(steps) + " steps (" +
                                         NumberText(perMillimetre) + " a mm), beyond " + kControllerStepRange);
    }
}
