// scanhost running Ferrolin on the stage simulator, for the tests that drive it from outside: a
// private settings folder, port folder and drive C, and what a run leaves behind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "motor_simulator.h"
#include "test_paths.h"

// Where a Ferrolin run in `folder` looks, for the life of the object: its settings folder
// (folder/programdata), port folder (folder/ports) and drive C (folder/drive_c), all made here, and a
// grabber of 256 pixels at 2000 lines/s in blocks of 16 lines.
class FerrolinEnvironment {
public:
    explicit FerrolinEnvironment(const std::string& folder);
    // The settings file, which the caller writes.
    std::string settingsFile() const { return m_folder + "/programdata/Kelmaris/Torvanel/ferrolinset.xml"; }

private:
    std::string m_folder;
    ScopedEnv m_programData;
    ScopedEnv m_serialDir;
    ScopedEnv m_driveC;
    ScopedEnv m_width;
    ScopedEnv m_lineRate;
    ScopedEnv m_blockLines;
};

// A Ferrolin scan through scanhost on the stage simulator (COM7): a private settings folder, port
// folder and drive C, and a grabber of 256 pixels at 2000 lines/s. The stage takes about a second to
// the start, the capture two (4000 lines at 2000 lines/s), the way back to the place position two.
class FerrolinHost {
public:
    explicit FerrolinHost(const std::vector<std::string>& motorOptions = {"--time-scale", "0.5"});

    // scanhost with `commands` after the plug-in, writing to output(); its output goes to log().
    std::vector<std::string> Command(const std::vector<std::string>& commands) const;
    std::string output() const { return m_dir / "scan.tiff"; }
    std::string log() const { return m_dir / "scanhost.log"; }
    std::string settingsFile() const { return m_environment.settingsFile(); }
    MotorSimulator& motor() { return *m_motor; }

    // Nothing of the run is left but the settings: no image, no temporary file, and every setting of
    // the record written back when the scanner was deleted (the file above holds only a few).
    void ExpectNoImageAndTheSettingsSaved() const;

private:
    static const char* const kSettings;

    TempDir m_dir;
    FerrolinEnvironment m_environment;
    std::unique_ptr<MotorSimulator> m_motor;
};

// The names in the output's folder that start with the output's name, the output itself excepted:
// the temporary files a run left behind.
std::vector<std::string> FilesBeside(const std::string& output);

// True once `text` appears in the file after the first `after` (bounded wait).
bool WaitForTextAfter(const std::string& path, const std::string& after, const std::string& text, double seconds);

// Whether any logged stage line starts with `prefix`.
bool AnyLineStartsWith(const std::vector<std::string>& lines, const std::string& prefix);

// The move to the start position (40 mm) of FerrolinHost's scans.
extern const char* const kStartMove;

// TSAN_OPTIONS for a run that a second stop signal ends at once, leaving the plug-in's threads
// unjoined on purpose: ThreadSanitizer reports a thread that had already ended (the cancel may finish
// first on a loaded machine) as leaked, and changes the exit status for it.
std::string TsanOptionsForForcedExit();
