// Two scanners created from one module share the module's one camera: opened, scanning and closed
// from two host threads at once, each operation ends as it would alone (a scan refused for the other
// one's capture fails clearly), and nothing races (the test's point under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ferrolin_rig.h"
#include "gemmaris_rig.h"

namespace {

struct SharedCameraCase {
    const char* name;
    std::function<std::unique_ptr<StageRig>()> makeRig;
    Settings settings;
    // Checks the image of a completed scan at `settings`.
    std::function<void(const raster_descriptor_t&)> expectChart;
};

void PrintTo(const SharedCameraCase& c, std::ostream* out)
{
    *out << c.name;
}

// The default scans without the stage: the two scanners then share nothing but the camera (and the
// settings file, which neither writes before it is deleted).
Settings WithoutStage(Settings settings)
{
    settings["motorpresent"] = "0";
    return settings;
}

const SharedCameraCase kCases[] = {
    {"Ferrolin", [] { return std::unique_ptr<StageRig>(new FerrolinRig()); },
     WithoutStage(FerrolinRig::DefaultSettings()),
     [](const raster_descriptor_t& raster) { ExpectCameraChartLines(raster); }},
    {"Gemmaris", [] { return std::unique_ptr<StageRig>(new GemmarisRig()); },
     WithoutStage(GemmarisRig::DefaultSettings()),
     [](const raster_descriptor_t& raster) { ExpectMergedChart(raster, ExpectedGeometry(300, 20, 127, 2, 6).n); }},
};

// Runs `step` for scanner 0 and scanner 1 on two threads that start it together, and returns each one's
// failure text (empty when it did not throw).
std::vector<std::string> OnBothAtOnce(const std::function<void(int)>& step)
{
    std::vector<std::string> failures(2);
    std::atomic<int> ready{0};
    const auto run = [&](int scanner) {
        ready += 1;
        while (ready < 2) {
        }
        try {
            step(scanner);
        } catch (const std::exception& error) {
            failures[scanner] = error.what();
        }
    };
    std::thread other(run, 1);
    run(0);
    other.join();
    return failures;
}

class SharedCamera : public ::testing::TestWithParam<SharedCameraCase> {};

TEST_P(SharedCamera, TwoScannersOfOneModuleOpenScanAndCloseAtOnce)
{
    const SharedCameraCase& shared = GetParam();
    const std::unique_ptr<StageRig> rig = shared.makeRig();
    rig->WriteSettings(shared.settings);
    std::unique_ptr<IScanner01> second = rig->CreateScanner();
    IScanner01* const scanners[2] = {&rig->scanner(), second.get()};

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        const std::vector<std::string> opened = OnBothAtOnce([&](int i) { scanners[i]->Open(); });
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(opened[i], "") << "Open of scanner " << i + 1;
            EXPECT_EQ(scanners[i]->GetState(), ScannerReady) << "scanner " << i + 1;
        }

        // One scan may find the camera busy with the other's capture: it fails with that text. At
        // least one completes, and the camera's image is then a whole one.
        int ends[2] = {-1, -1};
        const std::vector<std::string> scanned = OnBothAtOnce([&](int i) {
            scanners[i]->StartScan();
            ends[i] = WatchScannerStates(*scanners[i], 60).back();
        });
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(scanned[i], "") << "scan of scanner " << i + 1;
            EXPECT_TRUE(ends[i] == ScannerReady || ends[i] == ScannerFailed) << "scanner " << i + 1 << ": " << ends[i];
        }
        ASSERT_TRUE(ends[0] == ScannerReady || ends[1] == ScannerReady) << "neither scan completed";
        shared.expectChart(scanners[ends[0] == ScannerReady ? 0 : 1]->GetRasterDescriptor());

        const std::vector<std::string> closed = OnBothAtOnce([&](int i) { scanners[i]->Close(); });
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(closed[i], "") << "Close of scanner " << i + 1;
    }
    second.reset();
}

INSTANTIATE_TEST_SUITE_P(Both, SharedCamera, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SharedCameraCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
