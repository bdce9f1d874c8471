// What a scan, and an Open, check of the stage settings before any text goes to the controller.
#pragma once

#include "StageSnapshot.h"

// Throws SettingsValueError (ConfigValue.h: a boost::bad_lexical_cast that names the key and the value)
// for the first number outside the range its editor in the settings dialog allows
// (StageSnapshot::CheckRanges), and, with motorpresent, for the first of accel, deccel, vinitial,
// vmotion, startpos, stoppos and placepos whose step count lies beyond what the controller takes:
// "\"stoppos\" is \"5000\", not a value the controller can take: it gives 9216000000 steps (1843200 a
// mm), beyond -2147483648 to 2147483647". The caller names the settings file (SettingsValueErrorText).
// Any thread, on its own copy.
void CheckStageSettings(const StageSnapshot& settings);
