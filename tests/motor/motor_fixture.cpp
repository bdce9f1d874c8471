// The controller simulator as a test peer, and the test view of the controller.
#include "motor_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ScannerSettings.h"

// Runs the controller simulator as a child process and reads back what it received from its log
// file. The folder is built before the environment variable that carries its path, and it must
// outlive the simulators that put their ports in it. A controller is then pointed at a port by
// number through UsePort. The log grows in another process, so tests poll it instead of expecting
// a line at once.
SerialPortFolder::SerialPortFolder() : m_dir(), m_env("SCANNER_SERIAL_DIR", m_dir.path().c_str()) {}

SimulatedMotor::SimulatedMotor(const SerialPortFolder& folder, int number, const std::vector<std::string>& options)
    : m_link(folder.path() + "/COM" + std::to_string(number)),
      m_log(folder.path() + "/COM" + std::to_string(number) + ".log")
{
    std::vector<std::string> argv = {SCANNER_PYTHON, SourcePath("sim/motor_sim.py"), "--port-dir", folder.path(),
                                     "--com", std::to_string(number), "--log", m_log};
    argv.insert(argv.end(), options.begin(), options.end());
    m_process.reset(new ChildProcess(argv, m_log + ".out"));
    // Returning only once the port exists lets a controller open it straight away; otherwise the
    // child's own output goes into the exception.
    if (!WaitForFile(m_link, "", 20))
        throw std::runtime_error("the controller simulator did not offer " + m_link + ": " + ReadFile(m_log + ".out"));
}

SimulatedMotor::~SimulatedMotor()
{
    m_process->Stop();
}

std::vector<std::string> SimulatedMotor::Lines() const
{
    std::vector<std::string> lines;
    std::ifstream in(m_log);
    std::string entry;
    while (std::getline(in, entry)) {
        const std::size_t blank = entry.find(' ');
        std::string text = blank == std::string::npos ? "" : entry.substr(blank + 1);
        // The log spells the line end as four visible characters, so an entry text of "ab\r\n" has
        // length 6 and is cut to "ab".
        if (text.size() >= 4 && text.compare(text.size() - 4, 4, "\\r\\n") == 0)
            text.resize(text.size() - 4);
        lines.push_back(text);
    }
    return lines;
}

// After ten seconds it returns what has arrived, which may be fewer than count, so callers must
// check the size.
std::vector<std::string> SimulatedMotor::WaitForLines(std::size_t count) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> lines = Lines();
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = Lines();
    }
    return lines;
}

void TestMotorController::UsePort(int number, bool present)
{
    // One lock covers all the fields, so another holder of the mutex can't see the new port name
    // with the old index.
    std::lock_guard<std::recursive_mutex> lock(RecordMutex());
    motorpresent = present;
    ComPortString = "COM" + std::to_string(number);
    const std::vector<std::string> ports = ListSerialPorts();
    // Stays -1 when the folder's list does not hold the port.
    comPortIndex = -1;
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i] == ComPortString)
            comPortIndex = static_cast<int>(i);
}

std::vector<std::string> Escaped(const std::vector<std::string>& texts)
{
    std::vector<std::string> out;
    for (const std::string& text : texts) {
        std::string escaped;
        // An unsigned char keeps bytes from 0x80 up positive, so 0xe9 is written as \xe9 and not
        // as a sign-extended number.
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
