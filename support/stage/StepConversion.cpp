// Millimetres and percentages into controller integers; built without floating-point contraction,
// so that the compiler keeps the multiplications and the addition separate and in this order.
#include "StepConversion.h"

#include <cmath>
#include <sstream>

#include "IScanner01.h"

namespace {

// Turns settings into controller integers by adding 0.5 and truncating toward zero. A length first
// has its scale checked, then is multiplied up to steps, and is cast only after a range test,
// because casting an out-of-range double is undefined. A current skips the scale and goes straight
// to the addition. Failures carry the field's name and value in the exception's text.
const char* const kSource = "StepConversion";

std::string ValueText(double value)
{
    std::ostringstream text;
    // Seventeen significant digits tell any two doubles apart, so a value just off a limit does
    // not print as the limit itself.
    text.precision(17);
    text << value;
    return text.str();
}

[[noreturn]] void ThrowSettingError(const std::string& text, int line)
{
    ThrowScannerError("motor settings: " + text, kSource, line);
}

}  // namespace

const char* const kControllerStepRange = "-2147483648 to 2147483647";

void CheckStepScale(const StepScale& scale)
{
    // NaN compares unequal to 0, so the zero test alone would let it through to the division.
    if (!std::isfinite(scale.threadpitch) || scale.threadpitch == 0.0)
        ThrowSettingError("threadpitch must be a finite number other than 0, not " + ValueText(scale.threadpitch), __LINE__);
    if (!std::isfinite(scale.degstep) || scale.degstep == 0.0)
        ThrowSettingError("degstep must be a finite number other than 0, not " + ValueText(scale.degstep), __LINE__);
    // microstepsPerStep is used as given: the caller has to keep it at 1 << microsteps, at most
    // 256.
    if (scale.microsteps < 0 || scale.microsteps > 8)
        ThrowSettingError("microsteps must lie within 0 to 8, not " + std::to_string(scale.microsteps), __LINE__);
}

double UntruncatedSteps(const StepScale& scale, double x)
{
    CheckStepScale(scale);
    const double a = 1.0 / scale.threadpitch;
    const double b = 360.0 / scale.degstep;
    const double c = b * a;
    const double d = static_cast<double>(scale.microstepsPerStep) * c;
    const double e = d * x;
    // With threadpitch 1, degstep 1.8 and 8 microsteps per step, a mm is 1600 steps, so x = 2.5
    // gives 4000.5 and truncates to 4000. Below zero the half pulls toward zero: -2.6 steps become
    // -2.1, then -2.
    return e + 0.5;
}

bool FitsController(double untruncated)
{
    // Truncated toward zero, everything strictly between -2^31 - 1 and 2^31 lands inside.
    return untruncated > -2147483649.0 && untruncated < 2147483648.0;
}

std::int64_t StepsFromLength(const StepScale& scale, double x, const char* field)
{
    // NaN fails both comparisons that follow, so their negated form rejects it along with the
    // infinities.
    const double rounded = UntruncatedSteps(scale, x);
    // Truncation toward zero is defined for every value strictly between -2^63 - 1 and 2^63.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        ThrowSettingError(std::string(field) + " = " + ValueText(x) + " gives no valid step count", __LINE__);
    // The cast comes before the 32-bit test so that the error can show the full count.
    const std::int64_t steps = static_cast<std::int64_t>(rounded);
    if (!FitsController(rounded))
        ThrowSettingError(std::string(field) + " = " + ValueText(x) + " gives " + std::to_string(steps) +
                              " steps, beyond the controller's " + kControllerStepRange,
                          __LINE__);
    return steps;
}

std::int32_t CurrentFromPercent(double percent, const char* field)
{
    const double rounded = percent + 0.5;
    // Only the 32-bit range is enforced here, not 0 to 100: 150 percent returns 150. The negated
    // form also stops NaN.
    if (!(rounded > -2147483649.0 && rounded < 2147483648.0))
        ThrowSettingError(std::string(field) + " = " + ValueText(percent) + " is not a valid current", __LINE__);
    return static_cast<std::int32_t>(rounded);
}
