// What the rigs of plug-ins loaded with dlopen share: the settings file they read at Open, and
// polling the scanner's state while a scan runs.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "IScanner01.h"

// The settings of one test, written as the settings file before Open.
using Settings = std::map<std::string, std::string>;

// Writes `settings` as <programData>/Kelmaris/Torvanel/<fileName>, the folders made as needed.
void WriteSettingsFile(const std::string& programData, const std::string& fileName, const Settings& settings);

// Polls every millisecond until the scanner's state is one of `states`; false after the deadline.
bool WaitForScannerState(IScanner01& scanner, std::initializer_list<int> states, double seconds);

// A scan that did not end by the deadline: a hang of the product, reported as the test's failure with
// the states seen ("the scan did not end within 60 s; states seen: 5 2"), never an empty list.
class ScanDidNotEnd : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Polls every millisecond until the scan is over (ScannerReady or ScannerFailed), calling `eachPoll`
// (may be empty) at every poll; the states seen, without repeats, end with the final one. Throws
// ScanDidNotEnd after the deadline, so the list a caller gets is never empty.
std::vector<int> WatchScannerStates(IScanner01& scanner, double seconds, const std::function<void()>& eachPoll = {});
