// Millimetres and percentages into the integers that the stepper controller takes.
#pragma once

#include <cstdint>

// The scale of one motor: travel per revolution, angle per full step and microsteps per full step.
// Plain values; any thread.
struct StepScale {
    double threadpitch;     // mm per revolution
    double degstep;         // degrees per full step
    int microsteps;         // exponent, 0 to 8
    int microstepsPerStep;  // 1 << microsteps
};

// Throws IScannerBase::Exception unless the scale gives finite step counts: threadpitch and degstep
// finite and not 0, microsteps within 0..8 (hand-edited settings files reach all of these).
void CheckStepScale(const StepScale& scale);

// The controller takes signed 32-bit step counts: "-2147483648 to 2147483647" says so in error texts.
extern const char* const kControllerStepRange;

// The conversion below before its truncation (e + 0.5), after the scale's check.
double UntruncatedSteps(const StepScale& scale, double x);
// Whether that truncates toward zero to a count the controller takes.
bool FitsController(double untruncated);

// A length (or speed, or acceleration) x as a signed step count, computed in double precision in a
// fixed order: (double) microstepsPerStep * ((360 / degstep) * (1 / threadpitch)), times x, plus 0.5,
// truncated toward zero. Checks the scale first; throws IScannerBase::Exception naming `field` when
// the count is not finite, or lies beyond what the controller takes ("motor settings: stoppos = 5000
// gives 9216000000 steps, beyond the controller's -2147483648 to 2147483647").
std::int64_t StepsFromLength(const StepScale& scale, double x, const char* field);

// A current in percent as the controller's integer: percent + 0.5, truncated toward zero. Throws
// IScannerBase::Exception naming `field` when that is not finite or does not fit 32 bits.
std::int32_t CurrentFromPercent(double percent, const char* field);
