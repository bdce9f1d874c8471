// The stage controller simulator as a test peer: started on a pty in a port folder, its log read back.
#include "motor_simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

// Re-reads the log until `done` accepts it or `seconds` pass; the simulator appends as it receives,
// so the last reading is what the caller gets either way.
std::vector<std::string> LinesOnce(const MotorSimulator& motor,
                                   const std::function<bool(const std::vector<std::string>&)>& done, double seconds)
{
    // The log is read once before the loop, so a condition that already holds returns without a
    // sleep, even when `seconds` is 0. The steady clock keeps changes of the system time out of
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::string> lines = motor.Lines();
    while (!done(lines) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = motor.Lines();
    }
    return lines;
}

}  // namespace

// Members are destroyed in reverse order, so the variable stops naming the folder before the
// folder itself goes.
SerialPortFolder::SerialPortFolder() : m_dir(), m_env("SCANNER_SERIAL_DIR", m_dir.path().c_str()) {}

// All paths grow from the link: number 3 gives COM3, the log COM3.log and the process output
// COM3.log.out, all in `folder`.
MotorSimulator::MotorSimulator(const std::string& folder, int number, const std::vector<std::string>& options)
    : m_link(folder + "/COM" + std::to_string(number)), m_log(m_link + ".log")
{
    std::vector<std::string> argv = {SCANNER_PYTHON, SourcePath("sim/motor_sim.py"), "--port-dir", folder,
                                     "--com", std::to_string(number), "--log", m_log};
    argv.insert(argv.end(), options.begin(), options.end());
    m_process.reset(new ChildProcess(argv, m_log + ".out"));
    // Once the link is there, the caller can open the port as soon as the constructor returns. A
    // throw here skips ~MotorSimulator, but the finished member m_process is still destroyed.
    if (!WaitForFile(m_link, "", 20))
        throw std::runtime_error("the controller simulator did not offer " + m_link + ": " + ReadFile(m_log + ".out"));
}

MotorSimulator::~MotorSimulator()
{
    m_process->Stop();
}

std::vector<std::string> MotorSimulator::Lines() const
{
    std::vector<std::string> lines;
    for (const TimedLine& line : TimedLines())
        lines.push_back(line.text);
    return lines;
}

// Each log entry is split at its first blank: "1.25 VI 76800\r\n", with the escapes spelled out,
// gives 1.25 and "VI 76800". The file is opened anew on each call, and a log that cannot be opened
// gives an empty list.
std::vector<MotorSimulator::TimedLine> MotorSimulator::TimedLines() const
{
    std::vector<TimedLine> lines;
    std::ifstream in(m_log);
    std::string entry;
    while (std::getline(in, entry)) {
        const std::size_t blank = entry.find(' ');
        std::string text = blank == std::string::npos ? "" : entry.substr(blank + 1);
        // The log spells the line end as four visible characters, backslash r backslash n, not as
        // two control bytes. Only the one at the very end is cut.
        if (text.size() >= 4 && text.compare(text.size() - 4, 4, "\\r\\n") == 0)
            text.resize(text.size() - 4);
        lines.push_back({std::atof(entry.substr(0, blank).c_str()), text});
    }
    return lines;
}

// The wait ends after 10 seconds without an error, and more lines than `count` may come back, so
// the caller has to check the size.
std::vector<std::string> MotorSimulator::WaitForLines(std::size_t count) const
{
    return LinesOnce(*this, [count](const std::vector<std::string>& lines) { return lines.size() >= count; }, 10);
}

std::vector<std::string> MotorSimulator::LinesOnceContaining(const std::string& text, double seconds) const
{
    return LinesOnce(
        *this,
        [&text](const std::vector<std::string>& lines) {
            // A whole line must equal `text`, in the escaped form of the log; a line that merely
            // contains it does not count.
            return std::find(lines.begin(), lines.end(), text) != lines.end();
        },
        seconds);
}

std::vector<std::string> Escaped(const std::vector<std::string>& texts)
{
    std::vector<std::string> out;
    for (const std::string& text : texts) {
        std::string escaped;
        // The unsigned type matters: a signed byte 0xe9 would widen to a negative int and print as
        // ffffffe9 instead of e9.
        for (unsigned char c : text) {
            if (c == '\\')
                escaped += "\\\\";
            else if (c >= 0x20 && c < 0x7f)
                escaped += static_cast<char>(c);
            else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                escaped += hex;
            }
        }
        out.push_back(escaped);
    }
    return out;
}

bool ContainsLine(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

std::vector<std::string> LinesAfter(const std::vector<std::string>& lines, const std::string& text)
{
    const auto last = std::find(lines.rbegin(), lines.rend(), text);
    // base() of a reverse iterator points one past the match: for {A, B, A, C} and A the result is
    // {C}. A match on the last line gives an empty list.
    return last == lines.rend() ? lines : std::vector<std::string>(last.base(), lines.end());
}

std::vector<std::string> FoldPolls(const std::vector<std::string>& lines)
{
    std::vector<std::string> folded;
    for (const std::string& line : lines) {
        if (line == "PR MV") {
            // Another text in between starts a new run: PR MV, PR MV, MA 0, PR MV becomes PR MV*,
            // MA 0, PR MV*.
            if (folded.empty() || folded.back() != "PR MV*")
                folded.push_back("PR MV*");
        } else {
            folded.push_back(line);
        }
    }
    return folded;
}

std::vector<std::string> ConfigurationTexts(double vmotion)
{
    // (360 / 1.8) full steps times 256 microsteps, divided by the pitch of 10, gives 5120.
    const long long factor = 5120;  // microsteps per mm
    // Callers compare the whole sequence, so the order counts. Adding 0.5 rounds the speed to the
    // nearest step: 12.34 * 5120 = 63180.8 becomes 63181, where the bare cast would give 63180.
    return {"em 0",
            "A " + std::to_string(10 * factor),
            "D " + std::to_string(10 * factor),
            "VI " + std::to_string(15 * factor),
            "VM " + std::to_string(static_cast<long long>(vmotion * factor + 0.5)),
            "RC 75",
            "HC 25",
            "MS 256",
            "S2 0,0,0",
            "S1 0,0,0"};
}
