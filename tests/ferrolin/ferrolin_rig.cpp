// The Ferrolin test rig: settings file, stage simulator, simulated grabber and the loaded plug-in.
#include "ferrolin_rig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <thread>

MotorSimulator::MotorSimulator(const std::string& folder, int number, const std::vector<std::string>& options)
    : m_log(folder + "/COM" + std::to_string(number) + ".log")
{
    const std::string link = folder + "/COM" + std::to_string(number);
    std::vector<std::string> argv = {SCANNER_PYTHON, SourcePath("sim/motor_sim.py"), "--port-dir", folder,
                                     "--com", std::to_string(number), "--log", m_log};
    argv.insert(argv.end(), options.begin(), options.end());
    m_process.reset(new ChildProcess(argv, m_log + ".out"));
    if (!WaitForFile(link, "", 20))
        throw std::runtime_error("the controller simulator did not offer " + link + ": " + ReadFile(m_log + ".out"));
}

MotorSimulator::~MotorSimulator()
{
    m_process->Stop();
}

std::vector<std::string> MotorSimulator::Lines() const
{
    std::vector<std::string> lines;
    std::ifstream in(m_log);
    std::string entry;
    while (std::getline(in, entry)) {
        const std::size_t blank = entry.find(' ');
        std::string text = blank == std::string::npos ? "" : entry.substr(blank + 1);
        if (text.size() >= 4 && text.compare(text.size() - 4, 4, "\\r\\n") == 0)
            text.resize(text.size() - 4);
        lines.push_back(text);
    }
    return lines;
}

std::vector<std::string> FoldPolls(const std::vector<std::string>& lines)
{
    std::vector<std::string> folded;
    for (const std::string& line : lines) {
        if (line == "PR MV") {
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
    const long long factor = 5120;  // microsteps per mm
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

Settings FerrolinRig::DefaultSettings()
{
    return {{"threadpitch", "10"}, {"degstep", "1.8"},     {"microsteps", "8"},
            {"homemode", "0"},     {"motorpresent", "1"},  {"ComPortString", "COM" + std::to_string(kComPort)},
            {"startpos", "2"},     {"stoppos", "6"},       {"placepos", "0"},
            {"vmotion", "20"},     {"linespersec", "2000"}, {"ccdresolution", "100"},
            {"softsync", "0"}};
}

sim::MachineConfig FerrolinRig::Machine()
{
    sim::MachineConfig config;
    config.width = kWidth;
    config.lineRate = kLineRate;
    config.blockLines = kBlockLines;
    return config;
}

FerrolinRig::FerrolinRig(const sim::MachineConfig& machine)
    : m_programData("PROGRAMDATA", (m_dir / "programdata").c_str()),
      m_serialDir("SCANNER_SERIAL_DIR", (m_dir / "ports").c_str()),
      m_driveC("SCANNER_DRIVE_C", (m_dir / "drive_c").c_str())
{
    mkdir((m_dir / "ports").c_str(), 0755);
    mkdir((m_dir / "drive_c").c_str(), 0755);
    mkdir((m_dir / "drive_c/temp").c_str(), 0755);
    sim::Reset(machine);
    m_library.reset(new PluginLibrary(PluginPath("Ferrolin"), false));
    m_scanner = m_library->CreateScanner();
}

FerrolinRig::~FerrolinRig()
{
    // The camera is module-wide and stays open after its scanner: close it so the next rig starts
    // from a closed camera whether or not the library is unloaded.
    if (m_scanner) {
        try {
            m_scanner->Close();
        } catch (...) {
        }
        m_scanner.reset();
    }
    m_library.reset();
    m_motor.reset();
    sim::Reset(sim::MachineConfig());
}

void FerrolinRig::WriteSettings(const Settings& settings)
{
    const std::string folder = m_dir / "programdata/Kelmaris/Torvanel";
    mkdir((m_dir / "programdata").c_str(), 0755);
    mkdir((m_dir / "programdata/Kelmaris").c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    std::string text = "<?xml version=\"1.0\"?>\n<Configuration>\n";
    for (const auto& entry : settings)
        text += "    <parameter name=\"" + entry.first + "\" value=\"" + entry.second + "\"/>\n";
    text += "</Configuration>\n";
    WriteFile(SettingsFile(), text);
}

std::string FerrolinRig::SettingsFile() const
{
    return m_dir / "programdata/Kelmaris/Torvanel/ferrolinset.xml";
}

void FerrolinRig::StartMotor(const std::vector<std::string>& options)
{
    m_motor.reset(new MotorSimulator(m_dir / "ports", kComPort, options));
}

bool FerrolinRig::WaitForState(std::initializer_list<int> states, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const int state = m_scanner->GetState();
        for (int wanted : states)
            if (state == wanted)
                return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<int> FerrolinRig::WatchScan(double seconds)
{
    std::vector<int> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const int state = m_scanner->GetState();
        if (seen.empty() || seen.back() != state)
            seen.push_back(state);
        if (state == ScannerReady || state == ScannerFailed)
            return seen;
        if (std::chrono::steady_clock::now() > deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool IsFerrolinError(const std::string& message, const std::string& text)
{
    const std::string head = text + "\nfile: Ferrolin, line: ";
    if (message.compare(0, head.size(), head) != 0 || message.size() == head.size() || message[head.size()] == '0')
        return false;
    return message.find_first_not_of("0123456789", head.size()) == std::string::npos;
}
