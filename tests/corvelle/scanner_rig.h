// Test rig for the Corvelle plug-in loaded with dlopen against the device simulator, inside the test
// program's private network namespace: a private PROGRAMDATA with a settings file, the device, the scanner.
#pragma once

#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvelle_device_sim.h"
#include "plugin_library.h"
#include "polling.h"
#include "scanner_session.h"
#include "test_paths.h"

// The settings of one test (Settings) are written as "Verdane.xml" before Open.

class CorvelleRig {
public:
    // A stage at 5120 steps/mm (threadpitch 10, degstep 1.8, 256 microsteps) from 10 to 12 mm and back
    // to 0, at 80 mm/s with 22050 lines/s: 551 lines.
    static Settings StageSettings();
    static constexpr int kStageLines = 551;
    // The same stage with another travel (positions in mm, as the settings file writes them).
    static Settings StageTravel(const char* startpos, const char* stoppos);
    // The travel from 0 to 2 mm: the stage is at the start already, so the scan travels at once.
    static Settings TravelFromZero() { return StageTravel("0", "2"); }

    // Writes the settings, starts the device with its options and creates the scanner (not opened).
    explicit CorvelleRig(const Settings& settings = StageSettings(), const std::vector<std::string>& deviceOptions = {});
    ~CorvelleRig();

    IScanner01& scanner() { return *m_scanner; }
    CorvelleDevice& device() { return *m_device; }
    void DeleteScanner() { m_scanner.reset(); }
    std::string SettingsFile() const;
    void WriteSettings(const Settings& settings);

    // Polls until the state is one of `states`; false after the deadline.
    bool WaitForState(std::initializer_list<int> states, double seconds = 30);
    // Starts a scan and polls every millisecond until it is over (ScannerReady or ScannerFailed); the
    // states seen, without repeats, end with the final one. Throws ScanDidNotEnd after the deadline.
    // Fails the test when the progress is ever other than 0.
    std::vector<int> Scan(double seconds = 60);

    // The device's calls ("<method> <parameters>") from index `from` on.
    std::vector<std::string> Calls(std::size_t from = 0) const;

private:
    TempDir m_dir;
    ScopedEnv m_programData;
    std::unique_ptr<CorvelleDevice> m_device;
    std::unique_ptr<PluginLibrary> m_library;
    std::unique_ptr<IScanner01> m_scanner;
};

// The messages of what a call wrote to standard error (the debugger output of the plug-in).
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    // Stops capturing (once) and returns what was written.
    std::string Text();

private:
    bool m_capturing;
    std::string m_text;
};

// The device's relay texts among calls: "mc.command ['MA 51200']" gives "MA 51200".
std::vector<std::string> RelayTexts(const std::vector<std::string>& calls);
// How many of the calls start with `method`.
int CountCalls(const std::vector<std::string>& calls, const std::string& method);
// Index of the first call that starts with `prefix`, or -1.
int FindCall(const std::vector<std::string>& calls, const std::string& prefix, int from = 0);

// Checks every line of the image: the chart line of its index, in order. Empty when all match.
std::string CheckChartImage(const raster_descriptor_t& image, int lines);
