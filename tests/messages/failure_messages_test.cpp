// What a user reads when something fails, as scanhost shows it: each message keeps its own first
// words and names what was tried (the host, the port and the variable that sets it; the serial port
// and its device; the grabber setting file; the addresses asked; the device's answer and the call).
// Corvelle's discovery broadcasts, so each test runs in a private network namespace of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvelle_device_sim.h"
#include "private_network.h"
#include "scanner_session.h"
#include "subprocess.h"
#include "test_paths.h"

namespace {

// Runs scanhost in a child process once per table row and searches its output for the texts that
// row expects. A row supplies environment variables, an optional settings file, optional device
// simulator options and the commands to pass on. The test body puts all of these in place in a
// fresh temporary folder before it starts scanhost, which can only see what is there by then. The
// mark <dir> is replaced by that folder's path in the variables and in the expected texts. A run
// must end with a nonzero status, so a row can only describe a failure.
struct MessageCase {
    const char* name;
    const char* plugin;
    std::vector<std::pair<std::string, std::string>> environment;  // "<dir>" stands for the run's folder
    Settings settings;                    // written as the plug-in's settings file when not empty
    const char* settingsFile;
    bool deviceRuns;                      // the scanner device simulator answers, with these options
    std::vector<std::string> deviceOptions;
    std::vector<std::string> commands;
    std::vector<std::string> says;        // lines (or their starts) of the output; "<dir>" as above
    std::vector<std::string> saysNot;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints the parameter;
// without it, a struct that has no stream operator is shown as raw bytes.
void PrintTo(const MessageCase& c, std::ostream* out)
{
    *out << c.name;
}

// The text is taken by value, so the table's row stays unchanged for the next use.
std::string InDir(std::string text, const std::string& dir)
{
    // The search resumes behind the inserted path, so a path that held the mark itself could not
    // make the loop endless. With dir "/tmp/a", "<dir>/COM7" becomes "/tmp/a/COM7" and the next
    // search starts at index 6.
    for (std::size_t at = text.find("<dir>"); at != std::string::npos; at = text.find("<dir>", at + dir.size()))
        text.replace(at, 5, dir);
    return text;
}

// A std::string rather than a bare literal, so that rows can join it to literals with +. It has to
// stand above kCases, because objects in one file are initialised in order of definition and the
// table reads it while it is built.
const std::string kNothingTried = ", so nothing was tried on port ";

// Rows fill the members by position, so a member added to or moved in MessageCase changes the
// meaning of each row. The empty-host rows also forbid "Host not found", which catches a run that
// went on to look up the empty name.
const MessageCase kCases[] = {
    {"HalvistoRefused", "Halvisto", {{"HALVISTO_CAMERA_HOST", "127.0.30.1"}}, {}, nullptr, false, {},
     {"open", "scan", "delete"},
     {"Halvisto: scan failed: Connection refused: tried camera endpoint 127.0.30.1 port 65344, host from "
      "HALVISTO_CAMERA_HOST\n"},
     {}},
    {"HalvistoHostNotFound", "Halvisto", {{"HALVISTO_CAMERA_HOST", "camera..invalid"}}, {}, nullptr, false, {},
     {"open", "scan", "delete"},
     {"Halvisto: scan failed: Host not found (authoritative): tried camera endpoint camera..invalid port 65344, "
      "host from HALVISTO_CAMERA_HOST\n"},
     {}},
    {"HalvistoEmptyHost", "Halvisto", {{"HALVISTO_CAMERA_HOST", ""}}, {}, nullptr, false, {},
     {"open", "scan", "delete"},
     {"Halvisto: scan failed: no camera host: the host from HALVISTO_CAMERA_HOST is empty" + kNothingTried + "65344\n"},
     {"Host not found"}},
    {"PlenartRefused", "Plenart", {{"PLENART_CAMERA_HOST", "127.0.30.2"}}, {}, nullptr, false, {},
     {"open", "scan", "delete"},
     {"Plenart: scan failed: Connection refused: tried camera endpoint 127.0.30.2 port 9889, host from "
      "PLENART_CAMERA_HOST\n"},
     {}},
    {"PlenartEmptyHost", "Plenart", {{"PLENART_CAMERA_HOST", ""}}, {}, nullptr, false, {},
     {"open", "scan", "delete"},
     {"Plenart: scan failed: no camera host: the host from PLENART_CAMERA_HOST is empty" + kNothingTried + "9889\n"},
     {"Host not found"}},
    {"SerialPortMissing", "Ferrolin", {{"SCANNER_SERIAL_DIR", "<dir>"}},
     {{"motorpresent", "1"}, {"ComPortString", "COM7"}}, "ferrolinset.xml", false, {}, {"open", "delete"},
     {"IScannerBase::Exception: error opening serial port: No such file or directory (port COM7, device <dir>/COM7)\n"},
     {}},
    {"LineScanSettingFile", "Ferrolin", {{"SCANNER_MV_LOAD_RESULT", "-1006"}}, {{"motorpresent", "0"}},
     "ferrolinset.xml", false, {}, {"open", "delete"},
     {"IScannerBase::Exception: LoadSetting (MV) failed: -1006 (grabber setting file " SCANNER_PLUGIN_DIR
      "/LineScanBuffered.xml)\nfile: acquisition, line: "},
     {}},
    {"DualSettingFile", "Gemmaris", {{"SCANNER_MV_DEVICES", "2"}, {"SCANNER_DRIVE_C", "<dir>/c"}},
     {{"motorpresent", "0"}}, "gemmarisset.xml", false, {}, {"open", "delete"},
     {"IScannerBase::Exception: LoadSetting (MV) failed: -1006 (grabber setting file C:\\\\kelmaris\\QvApi\\"
      "Gemmaris.xml, on this machine <dir>/c/kelmaris/QvApi/Gemmaris.xml)\n"},
     {}},
    {"DiscoveryUnanswered", "Corvelle", {}, {{"motorpresent", "0"}}, "Verdane.xml", false, {}, {"open", "delete"},
     {"no scanner device answered the discovery on 127.0.0.1 (from each address 3 requests broadcast to UDP port "
      "63344, each answer awaited 1000 ms on port 63345)\n",
      "IScannerBase::Exception: No scanner found on network.\n"},
     {"bytes of garbage"}},
    {"StaleAnswerToOpen", "Corvelle", {}, {{"motorpresent", "0"}}, "Verdane.xml", true,
     {"--fault", "open_device=string:>"}, {"open", "delete"},
     {"IScannerBase::Exception: > (the scanner device's answer to CCamera.open_device)\nfile: camera, line: "},
     {}},
    {"AnswerCutOff", "Corvelle", {}, {{"motorpresent", "1"}}, "Verdane.xml", true, {"--fault", "mc.command=cut"},
     {"open", "delete"},
     {"IScannerBase::Exception: couldn't execute RPCBad string (the answer to mc.command, 78 bytes, cut off by "
      "InternetQueryDataAvailable : Connection aborted: \"<?xml version='1.0'?>\\n<methodResponse>\\n<params>\\n"
      "<param>\\n<value><string>0\\r\\n&gt;\") (relaying \""},
     {}},
};

// The check looks at the process and not at the row, so rows that use no broadcast are skipped
// outside the namespace as well.
class FailureMessages : public ::testing::TestWithParam<MessageCase> {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body, so nothing
        // is broadcast on the real network.
        if (!InPrivateNetwork())
            GTEST_SKIP() << "Corvelle's discovery broadcasts: run through scripts/netns.sh";
    }
};

TEST_P(FailureMessages, NameWhatWasTried)
{
    const MessageCase& c = GetParam();
    TempDir dir;
    ScopedEnv programData("PROGRAMDATA", (dir / "programdata").c_str());
    // The number of variables differs from row to row, so they are held by pointer; they stay set
    // until the test ends, which is after the child has finished.
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    for (const auto& variable : c.environment)
        environment.push_back(std::make_unique<ScopedEnv>(variable.first, InDir(variable.second, dir.path()).c_str()));
    if (c.settingsFile)
        WriteSettingsFile(dir / "programdata", c.settingsFile, c.settings);
    // Started before scanhost, because a discovery that finds nobody would end the run with a
    // different message from the one the row expects.
    std::unique_ptr<CorvelleDevice> device;
    if (c.deviceRuns)
        device = std::make_unique<CorvelleDevice>(c.deviceOptions);

    std::vector<std::string> argv = {SCANHOST_PATH, PluginPath(c.plugin)};
    argv.insert(argv.end(), c.commands.begin(), c.commands.end());
    const CommandResult run = RunCommand(argv, 120);
    EXPECT_NE(run.status, 0) << run.output;
    // Each text is searched for on its own, in no fixed order. A text ending in a newline also
    // pins the end of its line, while one ending in "line: " leaves the source line number open.
    for (const std::string& line : c.says)
        EXPECT_NE(run.output.find(InDir(line, dir.path())), std::string::npos) << InDir(line, dir.path()) << "\nin:\n"
                                                                                << run.output;
    for (const std::string& text : c.saysNot)
        EXPECT_EQ(run.output.find(text), std::string::npos) << run.output;
    // A failed scan's line is one line on the debugger output, with no empty line after it.
    const std::size_t failed = run.output.find(": scan failed: ");
    // Rows without a failed scan skip this. Empty lines before the failure text are allowed, since
    // the search starts there and runs to the end of the output.
    if (failed != std::string::npos)
        EXPECT_EQ(run.output.find("\n\n", failed), std::string::npos) << run.output;
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<MessageCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureMessages, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
