// Test rig for a stage plug-in loaded with dlopen: a private PROGRAMDATA with a settings file, the
// stage controller simulator on a pty, and the simulated frame grabbers.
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
#include "scanner_session.h"
#include "source_error.h"
#include "subprocess.h"
#include "test_paths.h"

namespace sim = mvIMPACT::acquire::simulation;

class StageRig {
public:
    // Loads build/plugins/<plugin>.scanner, whose settings file is <settingsFile>, with the stage
    // simulator (once started) on COM<comPort>.
    StageRig(const std::string& plugin, const std::string& settingsFile, int comPort,
             const sim::MachineConfig& machine);
    ~StageRig();

    void WriteSettings(const Settings& settings);
    std::string SettingsFile() const;
    void StartMotor(const std::vector<std::string>& options = {});
    MotorSimulator& motor() { return *m_motor; }

    IScanner01& scanner() { return *m_scanner; }
    // Another scanner of the loaded module, sharing the module's camera with scanner(); the caller
    // deletes it before the rig goes.
    std::unique_ptr<IScanner01> CreateScanner() const { return m_library->CreateScanner(); }
    // Deletes the scanner (through the contract's destructor).
    void DeleteScanner() { m_scanner.reset(); }

    // Polls until the state is one of `states`; false after the deadline.
    bool WaitForState(std::initializer_list<int> states, double seconds = 30);
    // Polls every millisecond until the scan is over (ScannerReady or ScannerFailed); the states seen,
    // without repeats, end with the final one. Throws ScanDidNotEnd after the deadline.
    std::vector<int> WatchScan(double seconds = 60);

    // The folder that stands for drive C.
    std::string DriveC() const { return m_dir / "drive_c"; }

private:
    std::string m_settingsFile;
    int m_comPort;
    TempDir m_dir;
    ScopedEnv m_programData;
    ScopedEnv m_serialDir;
    ScopedEnv m_driveC;
    std::unique_ptr<MotorSimulator> m_motor;
    std::unique_ptr<PluginLibrary> m_library;
    std::unique_ptr<IScanner01> m_scanner;
};

// Starts the stage simulator, writes `settings` with the stage switched off ("motorpresent" 0) and
// opens the scanner.
void OpenWithoutStage(StageRig& rig, Settings settings);

// The states of a whole scan with the stage, as WatchScan gives them: moving to the start, then
// (acquiring or waiting), then moving to the place position, in that order, and no failure.
void ExpectStageScanOrder(const std::vector<int>& states);

// With the settings written (a travel to the start long enough to be caught): opens, scans to the
// end (progress 100), then cancels the next scan while it moves to the start and expects progress 0,
// not the completed scan's 100; the scan after that reports the camera's progress again.
void ExpectCancelAtTheStartReadsProgressZero(StageRig& rig);

// What the stage receives, polls folded, from the Open to the end of one scan at 20 mm/s from 2 mm to
// 6 mm and back to 0 (the stage rigs' defaults): the configuration at the Open, then before the move to
// the start (waited for), the travel (watched once the camera is done) and the move to the place position.
std::vector<std::string> DefaultStageScanTexts();

// "key=value key=value " for a table case of setting changes, to name it in a trace.
std::string ChangesName(const Settings& changes);

// Starts the stage simulator and, for each case of `changes` (applied to `base`), writes the settings,
// opens the rig's scanner and scans: every scan must fail without a raster, and nothing but each
// Open's configuration may reach the stage. All cases share the one scanner and stage. The stage logs
// a text as it arrives, so whatever a failed scan sent stands in front of the next Open's
// configuration: each case is checked at the next Open, the last one at a closing Open on `base`.
void ExpectEachScanFailsBeforeTheStage(StageRig& rig, const Settings& base, const std::vector<Settings>& changes);

// A stop's bound: a failed scan's ESC reaches the stage within this of the scan's last move, the place
// move's own travel included where the failure waits for it (the rigs' travels take a second or two).
constexpr double kStageStopBound = 5.0;

// What reached the stage since line `from` of its log, after a failed scan: when a move ("MA") went
// out, exactly one ESC follows the last of them, within kStageStopBound of it; `moved` false: no
// move went out at all. Waits (a few seconds) for an ESC still on its way.
void ExpectTheStageStoppedAfterTheLastMove(const MotorSimulator& motor, std::size_t from, bool moved);

// One scan of an opened scanner with what the plug-in wrote to the debugger output (standard error)
// meanwhile: the states seen, its time from the start to the end.
struct ObservedScan {
    std::vector<int> states;
    double seconds;
    std::string debugOutput;
};
// Starts a scan, runs `duringScan` (may be empty) and watches the scan to its end.
ObservedScan ScanWithDebugOutput(StageRig& rig, const std::function<void()>& duringScan = {});

// A scan of a long travel, whose many blocks a machine too busy to keep up (a sanitizer's build on a
// loaded machine) may lose some of: it ends ready, or failed for that alone, with "<plugin>: scan
// failed: the frame grabber did not deliver ..." on the debugger output.
void ExpectReadyOrFailedForLostLines(const ObservedScan& scan, const std::string& plugin);
