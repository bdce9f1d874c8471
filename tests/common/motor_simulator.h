// The stage controller simulator (sim/motor_sim.py) as a test peer on a pty, and its line log.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "subprocess.h"
#include "test_paths.h"

// A port folder (SCANNER_SERIAL_DIR for the life of the object) with simulators in it.
class SerialPortFolder {
public:
    SerialPortFolder();
    const std::string& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    ScopedEnv m_env;
};

// sim/motor_sim.py serving COM<number> in a port folder; ended and reaped on destruction.
class MotorSimulator {
public:
    MotorSimulator(const std::string& folder, int number, const std::vector<std::string>& options = {});
    MotorSimulator(const SerialPortFolder& folder, int number, const std::vector<std::string>& options = {})
        : MotorSimulator(folder.path(), number, options)
    {
    }
    ~MotorSimulator();
    MotorSimulator(const MotorSimulator&) = delete;
    MotorSimulator& operator=(const MotorSimulator&) = delete;

    // Every line the simulator has received, escaped as its log writes it (\r, \n, \xHH, so ESC is
    // \x1b), without the CR LF that ends it.
    std::vector<std::string> Lines() const;
    // The same with the time each arrived: seconds on the simulator's clock.
    struct TimedLine {
        double seconds;
        std::string text;
    };
    std::vector<TimedLine> TimedLines() const;
    // Lines() once at least `count` lines arrived (or after a few seconds).
    std::vector<std::string> WaitForLines(std::size_t count) const;
    // Lines() once one of them is `text`, or after `seconds`: a command is logged a little after
    // the client has written it, as nothing waits for an answer.
    std::vector<std::string> LinesOnceContaining(const std::string& text, double seconds = 10) const;
    // The pty link the simulator offers as COM<number>.
    std::string linkPath() const { return m_link; }

private:
    std::string m_link;
    std::string m_log;
    std::unique_ptr<ChildProcess> m_process;
};

// The texts as the simulator logs them: backslashes doubled, anything outside printable ASCII as \xHH.
std::vector<std::string> Escaped(const std::vector<std::string>& texts);
// Whether `text` is one of the simulator's logged lines.
bool ContainsLine(const std::vector<std::string>& lines, const std::string& text);
// The lines after the last occurrence of `text`; all lines when it never came.
std::vector<std::string> LinesAfter(const std::vector<std::string>& lines, const std::string& text);
// Runs of "PR MV" folded into one "PR MV*", so a sequence of texts can be compared exactly.
std::vector<std::string> FoldPolls(const std::vector<std::string>& lines);
// The configuration texts for threadpitch 10, degstep 1.8, microsteps 8, homemode 0, the default
// accelerations and currents and the given motion speed.
std::vector<std::string> ConfigurationTexts(double vmotion);
