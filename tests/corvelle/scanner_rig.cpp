// The Corvelle test rig: settings file, device simulator and the loaded plug-in.
#include "scanner_rig.h"

#include <gtest/gtest.h>

#include "pixel_chart.h"

// Builds a private environment for each test: a settings file, a running device simulator and an
// unopened scanner from the loaded plug-in. Tests drive the scanner through the rig, then read the
// device's log, which the free functions filter, count and search by the start of each call's
// text. The received image is compared with the chart separately, line by line.
Settings CorvelleRig::StageSettings()
{
    return {{"threadpitch", "10"}, {"degstep", "1.8"},   {"microsteps", "8"},   {"homemode", "0"},
            {"motorpresent", "1"}, {"startpos", "10"},   {"stoppos", "12"},     {"placepos", "0"},
            {"vmotion", "80"},     {"linespersec", "22050"}, {"ccdresolution", "100"}};
}

Settings CorvelleRig::StageTravel(const char* startpos, const char* stoppos)
{
    Settings settings = StageSettings();
    settings["startpos"] = startpos;
    settings["stoppos"] = stoppos;
    return settings;
}

// Member order matters: m_dir is declared before m_programData, so the directory path exists when
// PROGRAMDATA is pointed into it, and both are set before the settings are written and the plug-in
// is loaded.
CorvelleRig::CorvelleRig(const Settings& settings, const std::vector<std::string>& deviceOptions)
    : m_programData("PROGRAMDATA", (m_dir / "programdata").c_str())
{
    WriteSettings(settings);
    m_device = std::make_unique<CorvelleDevice>(deviceOptions);
    m_library = std::make_unique<PluginLibrary>(PluginPath("Corvelle"), false);
    m_scanner = m_library->CreateScanner();
}

// The scanner's code lives in the loaded library, so the scanner goes first; the device goes last,
// so it is still running while the scanner is deleted.
CorvelleRig::~CorvelleRig()
{
    m_scanner.reset();
    m_library.reset();
    m_device.reset();
}

std::string CorvelleRig::SettingsFile() const
{
    return m_dir / "programdata/Kelmaris/Torvanel/Verdane.xml";
}

void CorvelleRig::WriteSettings(const Settings& settings)
{
    WriteSettingsFile(m_dir / "programdata", "Verdane.xml", settings);
}

bool CorvelleRig::WaitForState(std::initializer_list<int> states, double seconds)
{
    return WaitForScannerState(*m_scanner, states, seconds);
}

std::vector<int> CorvelleRig::Scan(double seconds)
{
    m_scanner->StartScan();
    return WatchScannerStates(*m_scanner, seconds, [this] { EXPECT_EQ(m_scanner->GetProgress(), 0.0); });
}

std::vector<std::string> CorvelleRig::Calls(std::size_t from) const
{
    std::vector<std::string> calls = m_device->Log("call");
    // A start index at or past the end gives an empty list, so the iterator arithmetic below stays
    // inside the log.
    if (from >= calls.size())
        return {};
    return std::vector<std::string>(calls.begin() + static_cast<long>(from), calls.end());
}

StderrCapture::StderrCapture() : m_capturing(true)
{
    testing::internal::CaptureStderr();
}

StderrCapture::~StderrCapture()
{
    // A test that leaves early through a failed ASSERT still gets its standard error back; the
    // captured text is then dropped.
    Text();
}

std::string StderrCapture::Text()
{
    if (m_capturing) {
        m_text = testing::internal::GetCapturedStderr();
        m_capturing = false;
    }
    return m_text;
}

std::vector<std::string> RelayTexts(const std::vector<std::string>& calls)
{
    const std::string head = "mc.command ['";
    std::vector<std::string> texts;
    // The size test keeps the unsigned subtraction from wrapping on a cut-off text. For
    // "mc.command ['MA 51200']" it is 23 characters less 13 of head and 2 of closing quote and
    // bracket, which leaves the 8 of "MA 51200".
    for (const std::string& call : calls)
        if (call.compare(0, head.size(), head) == 0 && call.size() >= head.size() + 2)
            texts.push_back(call.substr(head.size(), call.size() - head.size() - 2));
    return texts;
}

int CountCalls(const std::vector<std::string>& calls, const std::string& method)
{
    int count = 0;
    for (const std::string& call : calls)
        count += call.compare(0, method.size(), method) == 0 ? 1 : 0;
    return count;
}

int FindCall(const std::vector<std::string>& calls, const std::string& prefix, int from)
{
    for (int i = from; i < static_cast<int>(calls.size()); ++i)
        if (calls[i].compare(0, prefix.size(), prefix) == 0)
            return i;
    return -1;
}

std::string CheckChartImage(const raster_descriptor_t& image, int lines)
{
    if (image.width != kChartWidth || image.height != lines || image.channels != 3 || !image.data)
        return "not an image of " + std::to_string(lines) + " chart lines: " + std::to_string(image.width) + " x " +
               std::to_string(image.height);
    for (int line = 0; line < lines; ++line) {
        const unsigned char* received = get_sl_pointer(image, line);
        // The index is compared before the bytes, so a lost or swapped line is reported as such
        // and not as a pixel difference.
        if (ChartLineIndex(received) != line)
            return "line " + std::to_string(line) + " carries the index " + std::to_string(ChartLineIndex(received));
        const std::size_t at = FirstChartMismatch(received, line);
        if (at != kChartLineBytes)
            return "line " + std::to_string(line) + " differs at byte " + std::to_string(at);
    }
    return "";
}
