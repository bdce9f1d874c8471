// The stage controller simulator (sim/motor_sim.py) as a test peer on a pty, and its line log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "subprocess.h"
#include "test_paths.h"

// sim/motor_sim.py serving COM<number> in a folder; ended and reaped on destruction.
class MotorSimulator {
public:
    MotorSimulator(const std::string& folder, int number, const std::vector<std::string>& options = {});
    ~MotorSimulator();
    // Every line received, escaped as the simulator logs it (ESC is \x1b), without its CR LF.
    std::vector<std::string> Lines() const;
    // Lines() once one of them is `text`, or after `seconds`: a command is logged a little after
    // the client has written it, as nothing waits for an answer.
    std::vector<std::string> LinesOnceContaining(const std::string& text, double seconds = 10) const;

private:
    std::string m_log;
    std::unique_ptr<ChildProcess> m_process;
};

// Runs of "PR MV" folded into one "PR MV*", so a sequence of texts can be compared exactly.
std::vector<std::string> FoldPolls(const std::vector<std::string>& lines);
// The configuration texts for threadpitch 10, degstep 1.8, microsteps 8, homemode 0, the default
// accelerations and currents and the given motion speed.
std::vector<std::string> ConfigurationTexts(double vmotion);
