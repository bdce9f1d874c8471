// Test rig for the Ferrolin plug-in loaded with dlopen: a private PROGRAMDATA with a settings file,
// the stage controller simulator on a pty, and the simulated frame grabber.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "motor_simulator.h"
#include "mvIMPACT/acquire_simulation.h"
#include "plugin_library.h"
#include "subprocess.h"
#include "test_paths.h"

namespace sim = mvIMPACT::acquire::simulation;

// The settings of one test, written as the settings file before Open.
using Settings = std::map<std::string, std::string>;

class FerrolinRig {
public:
    static constexpr int kComPort = 7;
    static constexpr int kWidth = 256;        // pixels per grabber line
    static constexpr double kLineRate = 2000; // producer lines per second
    static constexpr int kBlockLines = 16;

    // A stage at 5120 steps/mm (threadpitch 10, degstep 1.8, 256 microsteps) on COM7, a 4 mm travel
    // at 20 mm/s, the camera at the producer's line rate: 400 lines.
    static Settings DefaultSettings();

    explicit FerrolinRig(const sim::MachineConfig& machine = Machine());
    ~FerrolinRig();

    static sim::MachineConfig Machine();
    void WriteSettings(const Settings& settings);
    std::string SettingsFile() const;
    void StartMotor(const std::vector<std::string>& options = {});
    MotorSimulator& motor() { return *m_motor; }

    IScanner01& scanner() { return *m_scanner; }
    // Deletes the scanner (through the contract's destructor).
    void DeleteScanner() { m_scanner.reset(); }

    // Polls until the state is one of `states`; false after the deadline.
    bool WaitForState(std::initializer_list<int> states, double seconds = 30);
    // Polls every millisecond until the scan is over (ScannerReady or ScannerFailed); the states seen,
    // without repeats, end with the final one. Empty after the deadline.
    std::vector<int> WatchScan(double seconds = 60);

private:
    TempDir m_dir;
    ScopedEnv m_programData;
    ScopedEnv m_serialDir;
    ScopedEnv m_driveC;
    std::unique_ptr<MotorSimulator> m_motor;
    std::unique_ptr<PluginLibrary> m_library;
    std::unique_ptr<IScanner01> m_scanner;
};

// True when `message` is `text`, then "\nfile: Ferrolin, line: " and a line number.
bool IsFerrolinError(const std::string& message, const std::string& text);
