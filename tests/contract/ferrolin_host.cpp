// scanhost running Ferrolin on the stage simulator, for the tests that drive it from outside.
#include "ferrolin_host.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// Prepares scanhost runs of Ferrolin and inspects what they leave. The environment object directs
// the plug-in to private folders, the host object writes the settings there and starts the stage
// simulator, and Command builds the arguments for the test to launch. A run must therefore be
// launched while the host object lives. The other helpers look for stray files, for text arriving
// in a log and for lines sent to the stage.
const char* const kStartMove = "MA 204800";

// COM7 has to match the port number 7 given to the simulator, and startpos has to match
// kStartMove: 204800 for 40 mm is 5120 per millimetre.
const char* const FerrolinHost::kSettings =
    "<?xml version=\"1.0\"?>\n<Configuration>\n"
    "    <parameter name=\"ComPortString\" value=\"COM7\"/>\n"
    "    <parameter name=\"motorpresent\" value=\"1\"/>\n"
    "    <parameter name=\"startpos\" value=\"40\"/>\n"
    "    <parameter name=\"stoppos\" value=\"80\"/>\n"
    "    <parameter name=\"placepos\" value=\"-2\"/>\n"
    "    <parameter name=\"vmotion\" value=\"20\"/>\n"
    "    <parameter name=\"linespersec\" value=\"2000\"/>\n"
    "</Configuration>\n";

FerrolinEnvironment::FerrolinEnvironment(const std::string& folder)
    : m_folder(folder),
      m_programData("PROGRAMDATA", (folder + "/programdata").c_str()),
      m_serialDir("SCANNER_SERIAL_DIR", (folder + "/ports").c_str()),
      m_driveC("SCANNER_DRIVE_C", (folder + "/drive_c").c_str()),
      m_width("SCANNER_MV_WIDTH", "256"),
      m_lineRate("SCANNER_MV_LINE_RATE", "2000"),
      m_blockLines("SCANNER_MV_BLOCK_LINES", "16")
{
    // mkdir makes one level at a time, so each parent stands before its child.
    for (const char* made : {"ports", "drive_c", "programdata", "programdata/Kelmaris", "programdata/Kelmaris/Torvanel"})
        mkdir((folder + "/" + made).c_str(), 0755);
}

FerrolinHost::FerrolinHost(const std::vector<std::string>& motorOptions) : m_environment(m_dir.path())
{
    WriteFile(settingsFile(), kSettings);
    // The simulator works in the ports folder, which exists by now because the constructor of
    // m_environment made it.
    m_motor = std::make_unique<MotorSimulator>(m_dir / "ports", 7, motorOptions);
}

std::vector<std::string> FerrolinHost::Command(const std::vector<std::string>& commands) const
{
    std::vector<std::string> argv = {SCANHOST_PATH, PluginPath("Ferrolin"), "--output", output()};
    argv.insert(argv.end(), commands.begin(), commands.end());
    return argv;
}

void FerrolinHost::ExpectNoImageAndTheSettingsSaved() const
{
    EXPECT_NE(access(output().c_str(), F_OK), 0) << "an image was written";
    EXPECT_EQ(FilesBeside(output()), std::vector<std::string>()) << "a temporary file was left behind";
    const std::string saved = ReadFile(settingsFile());
    EXPECT_NE(saved, kSettings) << "the settings were not saved";
    // holdcurrent is absent from kSettings, so finding it proves that more than the given values
    // was written; stoppos shows that a given value survived.
    EXPECT_NE(saved.find("<parameter name=\"holdcurrent\" value=\"25\"/>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<parameter name=\"stoppos\" value=\"80\"/>"), std::string::npos) << saved;
}

std::vector<std::string> FilesBeside(const std::string& output)
{
    const size_t slash = output.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : output.substr(0, slash);
    const std::string name = output.substr(slash == std::string::npos ? 0 : slash + 1);
    std::vector<std::string> found;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened counts as holding nothing, which tests with an output in a
    // missing folder rely on.
    if (!dir)
        return found;
    while (const dirent* entry = readdir(dir)) {
        const std::string entryName = entry->d_name;
        // For scan.tiff this picks up scan.tiff.part but not scan.tiff itself. Names come in the
        // order readdir gives them, unsorted.
        if (entryName != name && entryName.compare(0, name.size(), name) == 0)
            found.push_back(entryName);
    }
    closedir(dir);
    return found;
}

bool WaitForTextAfter(const std::string& path, const std::string& after, const std::string& text, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const std::string log = ReadFile(path);
        const size_t at = log.find(after);
        // The search starts behind the first `after`, so an earlier `text` does not count.
        if (at != std::string::npos && log.find(text, at + after.size()) != std::string::npos)
            return true;
        // The time is checked after reading, so the file is looked at once even when `seconds` is
        // 0.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool AnyLineStartsWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

std::string TsanOptionsForForcedExit()
{
    const char* const sanitizer = getenv("TSAN_OPTIONS");
    // "a=1" becomes "a=1:report_thread_leaks=0"; an unset or empty variable gives the option
    // alone, without a leading colon.
    return std::string(sanitizer ? sanitizer : "") + (sanitizer && *sanitizer ? ":" : "") + "report_thread_leaks=0";
}
