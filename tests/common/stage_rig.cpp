// The stage plug-ins' test rig: settings file, stage simulator, simulated grabbers and the loaded
// plug-in.
#include "stage_rig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

// Sets up a complete stage scan in a temporary folder and checks what the plug-in did by its
// states, its progress and the simulator's log. The environment variables, port folders and
// simulated machine are in place before the library is loaded and the scanner created. A test then
// writes settings, starts the motor simulator, opens the scanner and watches scans through the
// rig. The Expect functions drive or judge such a rig, often by comparing the log from a
// remembered position onwards.
StageRig::StageRig(const std::string& plugin, const std::string& settingsFile, int comPort,
                   const sim::MachineConfig& machine)
    : m_settingsFile(settingsFile),
      m_comPort(comPort),
      m_programData("PROGRAMDATA", (m_dir / "programdata").c_str()),
      m_serialDir("SCANNER_SERIAL_DIR", (m_dir / "ports").c_str()),
      m_driveC("SCANNER_DRIVE_C", (m_dir / "drive_c").c_str())
{
    mkdir((m_dir / "ports").c_str(), 0755);
    mkdir((m_dir / "drive_c").c_str(), 0755);
    mkdir((m_dir / "drive_c/temp").c_str(), 0755);
    sim::Reset(machine);
    m_library.reset(new PluginLibrary(PluginPath(plugin), false));
    m_scanner = m_library->CreateScanner();
}

StageRig::~StageRig()
{
    // The camera is module-wide and stays open after its scanner: close it so the next rig starts
    // from a closed camera whether or not the library is unloaded.
    if (m_scanner) {
        // An exception leaving a destructor would end the whole test program, so a failing Close
        // is swallowed and the rest is still torn down.
        try {
            m_scanner->Close();
        } catch (...) {
        }
        m_scanner.reset();
    }
    // The scanner's code lives in the library, so the scanner has to be gone by now. The motor
    // goes last, which leaves Close a stage to talk to.
    m_library.reset();
    m_motor.reset();
    // The simulated machine outlives the rig, so it is put back to its defaults for whatever runs
    // next.
    sim::Reset(sim::MachineConfig());
}

void StageRig::WriteSettings(const Settings& settings)
{
    WriteSettingsFile(m_dir / "programdata", m_settingsFile, settings);
}

std::string StageRig::SettingsFile() const
{
    return m_dir / ("programdata/Kelmaris/Torvanel/" + m_settingsFile);
}

void StageRig::StartMotor(const std::vector<std::string>& options)
{
    // The link appears in the folder that SCANNER_SERIAL_DIR names, under the rig's own port
    // number.
    m_motor.reset(new MotorSimulator(m_dir / "ports", m_comPort, options));
}

bool StageRig::WaitForState(std::initializer_list<int> states, double seconds)
{
    return WaitForScannerState(*m_scanner, states, seconds);
}

std::vector<int> StageRig::WatchScan(double seconds)
{
    return WatchScannerStates(*m_scanner, seconds);
}

void ExpectStageScanOrder(const std::vector<int>& states)
{
    // A state that never came gets the position states.size(). For {ScannerMovingToStart,
    // ScannerReady} the first check passes with 0 < 2, and only the second, 2 < 2, shows that
    // ScannerMovingToPlace is missing.
    const auto at = [&](int state) { return std::find(states.begin(), states.end(), state) - states.begin(); };
    EXPECT_LT(at(ScannerMovingToStart), at(ScannerMovingToPlace));
    EXPECT_LT(at(ScannerMovingToPlace), long(states.size()));
    EXPECT_EQ(std::count(states.begin(), states.end(), ScannerFailed), 0);
}

std::vector<std::string> DefaultStageScanTexts()
{
    // One configuration belongs to Open, and one more goes ahead of each move. At 5120 microsteps
    // per mm the moves go to 2 mm, 6 mm and back to 0. The log has to pass through FoldPolls
    // before it is compared, as the number of polls varies.
    const std::vector<std::string> configuration = ConfigurationTexts(20);
    std::vector<std::string> all;
    for (const std::vector<std::string>& part :
         {configuration, configuration, {"MA 10240", "PR MV*"}, configuration, {"MA 30720", "PR MV*"}, configuration,
          {"MA 0", "PR MV*"}})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string ChangesName(const Settings& changes)
{
    std::string name;
    for (const auto& change : changes)
        name += change.first + "=" + change.second + " ";
    return name;
}

// The silence of each scan is proved by the Open that follows it: any line the scan had sent would
// stand in front of that Open's configuration and break the comparison.
void ExpectEachScanFailsBeforeTheStage(StageRig& rig, const Settings& base, const std::vector<Settings>& changes)
{
    rig.StartMotor();
    std::size_t accounted = 0;  // stage lines explained so far
    std::string previous = "(no scan)";
    // Opens on `settings`: what reached the stage since the last Open must be this Open's
    // configuration alone (none without a stage), so the scan of `previous` sent nothing.
    const auto open = [&](const Settings& settings, const std::string& name) {
        rig.WriteSettings(settings);
        ASSERT_NO_THROW(rig.scanner().Open()) << name;
        // The configuration ends with queries, which the stage logs before it answers: all of it is
        // in the log once Open has returned.
        const std::vector<std::string> lines = rig.motor().Lines();
        // The min keeps the start of the range within the log should it be shorter than the count
        // so far.
        const std::vector<std::string> sent(lines.begin() + static_cast<long>(std::min(accounted, lines.size())),
                                            lines.end());
        std::vector<std::string> expected;
        // at() throws when the key is absent, so `base` or the change must supply motorpresent,
        // and vmotion too when a stage is present.
        if (settings.at("motorpresent") == "1")
            expected = ConfigurationTexts(std::stod(settings.at("vmotion")));
        EXPECT_EQ(sent, expected) << "nothing may reach the stage from the scan of " << previous
                                  << "; then the Open of " << name << " configures it";
        accounted = lines.size();
    };
    for (const Settings& change : changes) {
        const std::string name = ChangesName(change);
        SCOPED_TRACE(name);
        Settings settings = base;
        for (const auto& entry : change)
            settings[entry.first] = entry.second;
        open(settings, name);
        // A failed ASSERT inside the lambda only leaves the lambda, so the loop has to stop here
        // by itself.
        if (::testing::Test::HasFatalFailure())
            return;
        rig.scanner().StartScan();
        const std::vector<int> states = rig.WatchScan();
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back(), ScannerFailed);
        EXPECT_EQ(rig.scanner().GetRasterDescriptor().data, nullptr) << "the camera must not start";
        previous = name;
    }
    // The last change has no later Open of its own, so this one checks that its scan sent nothing.
    open(base, "the closing Open");
}

void OpenWithoutStage(StageRig& rig, Settings settings)
{
    // The simulator runs although the settings deny a stage, so its log can show whether anything
    // was sent.
    rig.StartMotor();
    settings["motorpresent"] = "0";
    rig.WriteSettings(settings);
    rig.scanner().Open();
}

void ExpectCancelAtTheStartReadsProgressZero(StageRig& rig)
{
    // The caller must have written the settings and started the motor if they ask for one. The
    // full scan first brings the progress to 100, so the 0 read after the cancel cannot be left
    // over from a fresh scanner.
    rig.scanner().Open();
    rig.scanner().StartScan();
    const std::vector<int> states = rig.WatchScan();
    ASSERT_FALSE(states.empty());
    ASSERT_EQ(states.back(), ScannerReady);
    ASSERT_DOUBLE_EQ(rig.scanner().GetProgress(), 100.0);

    rig.scanner().StartScan();
    // The cancel has to fall in the first movement; without this wait StopScan could come before
    // the scan has reached it.
    ASSERT_TRUE(rig.WaitForState({ScannerMovingToStart}));
    rig.scanner().StopScan();
    EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
    EXPECT_DOUBLE_EQ(rig.scanner().GetProgress(), 0.0);

    // A scan after the cancel must run to its end again, which shows that the 0 does not stick.
    rig.scanner().StartScan();
    ASSERT_FALSE(rig.WatchScan().empty());
    EXPECT_DOUBLE_EQ(rig.scanner().GetProgress(), 100.0);
}

namespace {

const std::string kEscLine = "\\x1b";

// The index of the last "MA" among lines[from..], or -1.
long LastMove(const std::vector<MotorSimulator::TimedLine>& lines, std::size_t from)
{
    long last = -1;
    // Lines before `from` belong to earlier activity. The result is still an index into the whole
    // list, not relative to `from`.
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].text.compare(0, 3, "MA ") == 0)
            last = static_cast<long>(i);
    return last;
}

}  // namespace

// `from` is a position in the log, such as its line count before the scan, so moves and ESCs of
// earlier scans stay out of the verdict.
void ExpectTheStageStoppedAfterTheLastMove(const MotorSimulator& motor, std::size_t from, bool moved)
{
    std::vector<MotorSimulator::TimedLine> lines = motor.TimedLines();
    // `lines` is captured by reference, so each call judges the latest reading made by the loop
    // below.
    const auto stopped = [&] {
        const long last = LastMove(lines, from);
        if (last < 0)
            return false;
        for (std::size_t i = static_cast<std::size_t>(last) + 1; i < lines.size(); ++i)
            if (lines[i].text == kEscLine)
                return true;
        return false;
    };
    // The ESC may be logged a little after the client sent it, hence the wait. Without a move
    // there is no line to wait for, and the single reading decides.
    if (moved) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stopped() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lines = motor.TimedLines();
        }
    }
    const long last = LastMove(lines, from);
    std::string log;
    for (std::size_t i = from; i < lines.size(); ++i)
        log += "  " + std::to_string(lines[i].seconds) + " " + lines[i].text + "\n";
    if (!moved) {
        EXPECT_EQ(last, -1) << "no move may go out:\n" << log;
        return;
    }
    ASSERT_GE(last, 0) << "no move went out:\n" << log;
    int escapes = 0;
    double firstEscape = -1;
    // An ESC ahead of the last move does not count. With that move at 3.20 s and the first ESC at
    // 3.25 s, the 0.05 s between them is held against kStageStopBound, on the simulator's clock.
    for (std::size_t i = static_cast<std::size_t>(last) + 1; i < lines.size(); ++i) {
        if (lines[i].text != kEscLine)
            continue;
        if (escapes++ == 0)
            firstEscape = lines[i].seconds;
    }
    EXPECT_EQ(escapes, 1) << "one ESC after the last move:\n" << log;
    if (escapes > 0)
        EXPECT_LT(firstEscape - lines[static_cast<std::size_t>(last)].seconds, kStageStopBound) << log;
}

ObservedScan ScanWithDebugOutput(StageRig& rig, const std::function<void()>& duringScan)
{
    ObservedScan scan;
    // googletest allows one stderr capture at a time, so each way out of this function must end
    // it; the catch does so before it passes the exception on.
    testing::internal::CaptureStderr();
    const auto begin = std::chrono::steady_clock::now();
    try {
        rig.scanner().StartScan();
        if (duringScan)
            duringScan();
        scan.states = rig.WatchScan();
    } catch (...) {
        testing::internal::GetCapturedStderr();
        throw;
    }
    // The time covers `duringScan` and the polling as well as the scan itself.
    scan.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    scan.debugOutput = testing::internal::GetCapturedStderr();
    return scan;
}

void ExpectReadyOrFailedForLostLines(const ObservedScan& scan, const std::string& plugin)
{
    // This guards the back() below, which is undefined on an empty list.
    ASSERT_FALSE(scan.states.empty()) << "the scan did not end";
    if (scan.states.back() == ScannerReady)
        return;
    // A failed scan is accepted only when the debug output gives lost lines as the reason, under
    // this plug-in's name.
    EXPECT_EQ(scan.states.back(), ScannerFailed);
    EXPECT_NE(scan.debugOutput.find(plugin + ": scan failed: the frame grabber did not deliver"), std::string::npos)
        << scan.debugOutput;
}
