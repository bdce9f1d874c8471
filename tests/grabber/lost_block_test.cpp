// Whole scans of both frame-grabber plug-ins on grabbers that lose blocks (dropped, failed, started
// late, or a machine too busy to keep up): every image line is the chart line its position gives or
// zero, and a scan ends failed with the grabber's shortfall exactly when a line is zero. And the first
// scan of a freshly opened scanner at the camera's own width and rates, which must lose nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "busy_load.h"
#include "chart_lines.h"
#include "ferrolin_rig.h"
#include "gemmaris_rig.h"

namespace {

enum class Plugin { Ferrolin, Gemmaris };

// What a row's grabbers must do to the image.
enum class Expect {
    Whole,   // every line in place and ScannerReady, unless the machine fell behind (counted overruns)
    Loss,    // zero lines, and the scan fails with the shortfall
    Either,  // whichever happens, told truthfully
    // Every line in place and ScannerReady, whatever the grabbers counted: a fresh open's first scan
    // on a quiet machine (the suite runs this program alone). A sanitizer's build is too slow for
    // the camera's rates, so there it is Either.
    FirstScan,
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const bool kSanitizedBuild = true;
#else
const bool kSanitizedBuild = false;
#endif
#else
const bool kSanitizedBuild = false;
#endif

struct Row {
    const char* name;
    Plugin plugin;
    std::function<void(sim::MachineConfig&)> machine;
    Settings changes;  // on the rig's default settings
    Expect expect;
    unsigned loadThreads = 0;
    // Gemmaris: the grabbers (1, 2; 3: both) whose lost frames the end-of-capture line must count.
    int lostOn = 0;
    // With the stage: the capture must end no later than one block after the travel's lines.
    bool timed = false;
};

Settings WithChanges(Settings settings, const Settings& changes)
{
    for (const auto& change : changes)
        settings[change.first] = change.second;
    return settings;
}

uint64_t Overruns(int devices)
{
    uint64_t overruns = 0;
    for (int d = 0; d < devices; ++d)
        overruns += sim::GetCounters(d).overruns;
    return overruns;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Watches a scan with the stage from its move to the start: the seconds from the first look at
// ScannerAcquiring (the capture is armed as the travel begins) to the first look at progress 100
// (the capture complete). Negative when the scan ended without either.
double CaptureSeconds(IScanner01& scanner)
{
    using Clock = std::chrono::steady_clock;
    if (!WaitForScannerState(scanner, {ScannerMovingToStart}, 30) ||
        !WaitForScannerState(scanner, {ScannerAcquiring, ScannerReady, ScannerFailed}, 30) ||
        scanner.GetState() != ScannerAcquiring)
        return -1;
    const auto begin = Clock::now();
    const auto deadline = begin + std::chrono::seconds(60);
    while (scanner.GetProgress() < 100.0) {
        const int state = scanner.GetState();
        if (state == ScannerReady || state == ScannerFailed || Clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

void ScanRow(const Row& row)
{
    const bool ferrolin = row.plugin == Plugin::Ferrolin;
    sim::MachineConfig machine = ferrolin ? FerrolinRig::Machine() : GemmarisRig::Machine();
    row.machine(machine);
    std::unique_ptr<StageRig> rig;
    if (ferrolin)
        rig.reset(new FerrolinRig(machine));
    else
        rig.reset(new GemmarisRig(machine));
    const Settings settings =
        WithChanges(ferrolin ? FerrolinRig::DefaultSettings() : GemmarisRig::DefaultSettings(), row.changes);
    if (settings.at("motorpresent") == "1")
        rig->StartMotor();
    rig->WriteSettings(settings);
    rig->scanner().Open();

    const uint64_t overrunsBefore = Overruns(machine.devices);
    double captureSeconds = 0;
    ObservedScan scan;
    {
        BusyLoad load(row.loadThreads);
        scan = ScanWithDebugOutput(*rig, [&] {
            if (row.timed)
                captureSeconds = CaptureSeconds(rig->scanner());
        });
    }
    const bool overran = Overruns(machine.devices) > overrunsBefore;
    ASSERT_FALSE(scan.states.empty()) << "the scan did not end";

    const double linespersec = std::stod(settings.at("linespersec")), vmotion = std::stod(settings.at("vmotion"));
    const double start = std::stod(settings.at("startpos")), stop = std::stod(settings.at("stoppos"));
    const OutputGeometry geometry =
        ExpectedGeometry(linespersec, vmotion, std::stod(settings.at("ccdresolution")), start, stop);
    const int n = ferrolin ? 1 : geometry.n;
    const int height =
        ferrolin ? static_cast<int>(std::fabs(start - stop) / 25.4 * (linespersec / vmotion * 25.4)) : geometry.height;

    // The descriptor describes the image whether or not the scan failed.
    const raster_descriptor_t raster = rig->scanner().GetRasterDescriptor();
    ASSERT_NE(raster.data, nullptr);
    ASSERT_EQ(raster.height, height);
    const ChartLineReading reading = ferrolin ? ReadCameraRaster(raster) : ReadMergedRaster(raster, n);
    EXPECT_EQ(reading.wrongLines, 0) << reading.firstWrong;
    EXPECT_LT(reading.zeroLines, reading.lines) << "no line came at all";

    const std::string plugin = ferrolin ? "Ferrolin" : "Gemmaris";
    const std::string told = plugin + ": scan failed: " + ShortfallText(reading) + "\n";
    const std::string log = ferrolin ? ReadFile(rig->DriveC() + "/temp/debug.txt") : std::string();
    if (reading.zeroLines > 0) {
        EXPECT_EQ(scan.states.back(), ScannerFailed);
        EXPECT_NE(scan.debugOutput.find(told), std::string::npos) << scan.debugOutput;
        if (ferrolin) {
            EXPECT_NE(log.find(">>idle\n" + ShortfallText(reading) + "\n"), std::string::npos) << log;
        }
    } else {
        EXPECT_EQ(scan.states.back(), ScannerReady);
        EXPECT_EQ(scan.debugOutput.find("did not deliver"), std::string::npos) << scan.debugOutput;
        EXPECT_EQ(log.find("did not deliver"), std::string::npos) << log;
    }
    EXPECT_DOUBLE_EQ(rig->scanner().GetProgress(), 100.0);

    if (row.expect == Expect::Loss) {
        EXPECT_GT(reading.zeroLines, 0) << "the grabber lost blocks: some lines must be zero";
    }
    if (row.expect == Expect::Whole && !overran) {
        EXPECT_EQ(reading.zeroLines, 0) << "no block was lost, yet lines are missing";
    }
    if (row.expect == Expect::FirstScan && !kSanitizedBuild) {
        EXPECT_EQ(scan.states.back(), ScannerReady) << scan.debugOutput;
        EXPECT_EQ(reading.zeroLines, 0) << "the first scan lost lines";
    }

    if (!ferrolin) {
        // The end of the capture counts the frames lost, by the grabber that lost them.
        std::smatch match;
        ASSERT_TRUE(std::regex_search(scan.debugOutput, match, CompletedPairingLine())) << scan.debugOutput;
        EXPECT_EQ(match[1], match[3]);
        const int64_t lost[3] = {std::stoll(match[5]), std::stoll(match[6]), std::stoll(match[7])};
        EXPECT_EQ(lost[0] + lost[1] + lost[2] > 0, reading.zeroLines > 0) << match[0];
        if (row.lostOn > 0 && !overran) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(lost[k] > 0, k + 1 == row.lostOn) << match[0];
            }
        }
    }

    if (row.timed) {
        // The travel's lines at the camera's rate, and one block more: the most a capture may take.
        const double bound = (height + machine.blockLines) / machine.lineRate;
        ASSERT_GT(captureSeconds, 0.0) << "the capture was not seen to run and complete";
        // The margin covers the polls' delay under ThreadSanitizer on a loaded machine; a capture that
        // ran on to fill the raster after losing every second block would take twice the travel.
        EXPECT_LT(captureSeconds, bound + 0.4) << "the capture ran past the travel";
    }
}

TEST(GrabberLostBlocks, EveryLineInItsPlaceOrZeroAndALossFailsTheScan)
{
    const auto noChange = [](sim::MachineConfig&) {};
    const Settings noStage = {{"motorpresent", "0"}};
    // Gemmaris: 100 mm give 500 output lines of three camera lines each (1,500 camera lines); one
    // camera line an output line at ccdresolution 381, 1,500 output lines.
    const Settings gemmaris = {{"motorpresent", "0"}, {"stoppos", "102"}};
    const Settings gemmarisOneLine = {{"motorpresent", "0"}, {"stoppos", "102"}, {"ccdresolution", "381"}};
    const auto fast = [](sim::MachineConfig& m) {
        m.lineRate = 4 * 22050.0;
        m.blockLines = 32;
    };
    const auto camera = [](double lineRate) {
        return [lineRate](sim::MachineConfig& m) {
            m.lineRate = lineRate;
            m.width = 7296;
            m.blockLines = 32;
        };
    };
    const auto firstScan = [](const char* lineRate) {
        return Settings{{"motorpresent", "0"}, {"startpos", "0"},         {"stoppos", "40"},
                        {"vmotion", "80"},     {"linespersec", lineRate}, {"ccdresolution", "100"}};
    };
    const std::vector<Row> rows = {
        {"Ferrolin, no fault", Plugin::Ferrolin, noChange, noStage, Expect::Whole},
        {"Ferrolin, the grabber loses every 5th block", Plugin::Ferrolin,
         [](sim::MachineConfig& m) { m.dropEvery = {5}; }, noStage, Expect::Loss},
        {"Ferrolin, every 4th request fails", Plugin::Ferrolin, [](sim::MachineConfig& m) { m.failEvery = 4; },
         noStage, Expect::Loss},
        {"Ferrolin, 4 x 22,050 lines/s on a loaded machine", Plugin::Ferrolin, fast,
         {{"motorpresent", "0"}, {"linespersec", "88200"}}, Expect::Either, BusyLoad::HalfTheProcessors()},
        {"Ferrolin with the stage, the grabber loses every 2nd block of a 1 s travel", Plugin::Ferrolin,
         [](sim::MachineConfig& m) { m.dropEvery = {2}; }, {{"stoppos", "22"}}, Expect::Loss, 0, 0, true},
        {"Gemmaris, no fault", Plugin::Gemmaris, noChange, gemmaris, Expect::Whole},
        {"Gemmaris, grabber 2 loses every 3rd block", Plugin::Gemmaris,
         [](sim::MachineConfig& m) { m.dropEvery = {0, 3}; }, gemmaris, Expect::Loss, 0, 2},
        {"Gemmaris, one camera line a line, grabber 1 loses every 7th block", Plugin::Gemmaris,
         [](sim::MachineConfig& m) { m.dropEvery = {7}; }, gemmarisOneLine, Expect::Loss, 0, 1},
        {"Gemmaris, both grabbers lose every 5th block", Plugin::Gemmaris,
         [](sim::MachineConfig& m) { m.dropEvery = {5, 5}; }, gemmaris, Expect::Loss, 0, 3},
        // Each grabber counts its own blocks for the failures: the two may fail different frames.
        {"Gemmaris, every 5th request fails", Plugin::Gemmaris, [](sim::MachineConfig& m) { m.failEvery = 5; },
         gemmaris, Expect::Loss},
        {"Gemmaris, grabber 2 starts 3 blocks late", Plugin::Gemmaris,
         [](sim::MachineConfig& m) { m.startLate = {0, 3}; }, gemmaris, Expect::Whole},
        {"Gemmaris, 4 x 22,050 lines/s on a loaded machine", Plugin::Gemmaris, fast,
         {{"motorpresent", "0"}, {"stoppos", "1402"}}, Expect::Either, BusyLoad::HalfTheProcessors()},
        // Each the first scan of a fresh open, as `scanhost ... open scan` runs it: 40 mm at 80 mm/s
        // without the stage, lines of 7,296 pixels in 32-line blocks; Gemmaris sums them to 100 dpi
        // (70 and 140 camera lines a line, 157 lines).
        {"Ferrolin, first scan at 22,050 lines/s", Plugin::Ferrolin, camera(22050), firstScan("22050"),
         Expect::FirstScan},
        {"Ferrolin, first scan at 44,100 lines/s", Plugin::Ferrolin, camera(44100), firstScan("44100"),
         Expect::FirstScan},
        {"Gemmaris, first scan at 22,050 lines/s", Plugin::Gemmaris, camera(22050), firstScan("22050"),
         Expect::FirstScan},
        {"Gemmaris, first scan at 44,100 lines/s", Plugin::Gemmaris, camera(44100), firstScan("44100"),
         Expect::FirstScan},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScanRow(row);
    }
}

}  // namespace
