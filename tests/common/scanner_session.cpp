// The settings file and the state polling of the plug-in rigs.
#include "scanner_session.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "test_paths.h"

// Prepares a plug-in's settings and follows its scanner from outside by polling GetState. The
// settings file has to be written before Open reads it. After that, one function waits for any of
// several states, while the other records the changes until the scan ends as ready or failed. Both
// sleep a millisecond between polls, so a shorter state can go unseen. Names and values enter the
// XML unescaped and must not hold markup characters.
void WriteSettingsFile(const std::string& programData, const std::string& fileName, const Settings& settings)
{
    mkdir(programData.c_str(), 0755);
    mkdir((programData + "/Kelmaris").c_str(), 0755);
    mkdir((programData + "/Kelmaris/Torvanel").c_str(), 0755);
    std::string text = "<?xml version=\"1.0\"?>\n<Configuration>\n";
    for (const auto& entry : settings)
        text += "    <parameter name=\"" + entry.first + "\" value=\"" + entry.second + "\"/>\n";
    text += "</Configuration>\n";
    WriteFile(programData + "/Kelmaris/Torvanel/" + fileName, text);
}

bool WaitForScannerState(IScanner01& scanner, std::initializer_list<int> states, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const int state = scanner.GetState();
        for (int wanted : states)
            if (state == wanted)
                return true;
        // The deadline is checked after the state, so even `seconds` of 0 gets one look.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<int> WatchScannerStates(IScanner01& scanner, double seconds, const std::function<void()>& eachPoll)
{
    std::vector<int> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const int state = scanner.GetState();
        if (eachPoll)
            eachPoll();
        // Only neighbours are compared: polls of 5, 5, 2, 5 are kept as 5, 2, 5.
        if (seen.empty() || seen.back() != state)
            seen.push_back(state);
        // The state is recorded before this check, so the final one is in the list.
        if (state == ScannerReady || state == ScannerFailed)
            return seen;
        if (std::chrono::steady_clock::now() > deadline) {
            std::string text = "the scan did not end within " + std::to_string(seconds) + " s; states seen:";
            for (int seenState : seen)
                text += " " + std::to_string(seenState);
            throw ScanDidNotEnd(text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
