// Corvelle's stop paths against the device simulator: cancels at each stage of a scan, an Open during a
// scan, and a device that stops answering.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "contract_error.h"
#include "scanner_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every stop path must return within this, whatever the device does.
const double kStopBound = 5.0;

TEST(CorvelleCancel, WhileMovingToTheStartStopsTheStageAndNeverStartsTheCamera)
{
    // 10 mm at 80 mm/s, forty times slower: the stage takes 5 s to the start.
    CorvelleRig rig(CorvelleRig::StageSettings(), {"--time-scale", "40"});
    rig.scanner().Open();
    const std::size_t opened = rig.Calls().size();
    rig.scanner().StartScan();
    ASSERT_TRUE(rig.WaitForState({ScannerMovingToStart}));
    ASSERT_FALSE(rig.device().WaitForLog("call", "PR MV").empty());

    const auto begin = Clock::now();
    rig.scanner().StopScan();
    EXPECT_LT(SecondsSince(begin), 1.0);
    EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
    const std::vector<std::string> calls = rig.Calls(opened);
    EXPECT_EQ(CountCalls(calls, "mc.command ['\\x1b']"), 1) << ::testing::PrintToString(calls);
    EXPECT_EQ(CountCalls(calls, "CCamera.start_transmit"), 0);
    EXPECT_EQ(CountCalls(calls, "mc.command ['MA 61440']"), 0);
}

TEST(CorvelleCancel, DuringTheTransferStopsTheReceiverAndPutsTheStageAwayInTime)
{
    struct Case {
        const char* timeScale;
        bool stageStopped;  // the travel outlasts the wait for it, so the stage is stopped first
    } cases[] = {
        {"20", false},  // 0.5 s of travel: let it end, then the place move
        {"400", true},  // 10 s of travel: stopped, then the place move
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("time scale ") + c.timeScale);
        CorvelleRig rig(CorvelleRig::TravelFromZero(),
                        {"--time-scale", c.timeScale, "--pixel-fault", "slow", "--pixel-slow-rate", "100"});
        ASSERT_NO_THROW(rig.scanner().Open());
        rig.scanner().StartScan();
        ASSERT_FALSE(rig.device().WaitForLog("pixels", "accepted").empty()) << rig.device().Output();
        const std::size_t cancelled = rig.Calls().size();

        const auto begin = Clock::now();
        rig.scanner().StopScan();
        EXPECT_LT(SecondsSince(begin), kStopBound);
        EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
        EXPECT_FALSE(rig.device().WaitForLog("pixels", "client closed after", 2).empty()) << rig.device().Output();

        const std::vector<std::string> calls = rig.Calls(cancelled);
        const int stop = FindCall(calls, "mc.command ['\\x1b']");
        EXPECT_EQ(stop >= 0, c.stageStopped) << ::testing::PrintToString(calls);
        EXPECT_GT(FindCall(calls, "mc.command ['MA 0']", std::max(stop, 0)), stop) << ::testing::PrintToString(calls);
    }
}

// The device turns slow (1.5 s a call, inside each call's bound) while the stage travels: after the
// call in progress only the ESC fits inside the stop's bound, so neither the wait for the travel nor
// the place move may hold the stop.
TEST(CorvelleCancel, DuringTheTransferWithASlowDeviceStaysInsideTheBound)
{
    TempDir scratch;
    const std::string slow = scratch / "slow";
    CorvelleRig rig(CorvelleRig::TravelFromZero(),
                    {"--time-scale", "400", "--pixel-fault", "slow", "--pixel-slow-rate", "100", "--fault",
                     "mc.command=slow:1.5", "--fault", "is_capturing=slow:1.5", "--faults-while", slow});
    ASSERT_NO_THROW(rig.scanner().Open());
    rig.scanner().StartScan();
    ASSERT_FALSE(rig.device().WaitForLog("pixels", "accepted").empty()) << rig.device().Output();
    WriteFile(slow, "");
    // A call that has met the slow device is in progress.
    ASSERT_FALSE(rig.device().WaitForLog("fault", "answers after").empty()) << rig.device().Output();
    const std::size_t cancelled = rig.Calls().size();

    const auto begin = Clock::now();
    rig.scanner().StopScan();
    EXPECT_LT(SecondsSince(begin), kStopBound);
    EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
    // A motion query may have gone out before the end of the wait for the travel (it is cut then),
    // then only the ESC.
    std::vector<std::string> calls = rig.Calls(cancelled);
    while (!calls.empty() && calls.front() == "mc.command ['PR MV']")
        calls.erase(calls.begin());
    EXPECT_EQ(calls, std::vector<std::string>{"mc.command ['\\x1b']"})
        << ::testing::PrintToString(rig.Calls(cancelled));
}

TEST(CorvelleCancel, OpenDuringAScanStopsTheScanFirst)
{
    CorvelleRig rig(CorvelleRig::TravelFromZero(), {"--pixel-fault", "slow", "--pixel-slow-rate", "100"});
    rig.scanner().Open();
    rig.scanner().StartScan();
    ASSERT_FALSE(rig.device().WaitForLog("pixels", "accepted").empty()) << rig.device().Output();

    rig.scanner().Open();
    EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
    // The receiver of the scan was stopped before the second Open discovered the device again: the
    // device looks at its pixel connection when the datagram arrives (its sending thread may notice
    // the close only later, so the order of those two log lines tells nothing).
    const std::vector<std::string> pixels = rig.device().Log("pixels");
    std::vector<std::string> atDiscovery;
    for (const std::string& line : pixels)
        if (line.rfind("open clients ", 0) == 0)
            atDiscovery.push_back(line);
    ASSERT_GE(atDiscovery.size(), 2u) << rig.device().Output();
    for (const std::string& line : atDiscovery)
        EXPECT_EQ(line, "open clients 0") << rig.device().Output();
    EXPECT_FALSE(rig.device().WaitForLog("pixels", "client closed after").empty()) << rig.device().Output();
}

// Ways out of a scan whose device no longer answers.
struct StopPath {
    const char* name;
    std::function<void(CorvelleRig&)> stop;
};

const StopPath kStopPaths[] = {
    {"StopScan", [](CorvelleRig& rig) { rig.scanner().StopScan(); }},
    {"delete", [](CorvelleRig& rig) { rig.DeleteScanner(); }},
};

TEST(CorvelleStop, EveryStopPathReturnsInTimeWhenTheCameraCallHangs)
{
    Settings settings = CorvelleRig::StageSettings();
    settings["motorpresent"] = "0";
    std::vector<StopPath> paths(std::begin(kStopPaths), std::end(kStopPaths));
    // The relay and discovery still answer, so Open gets past its own steps once the scan is stopped.
    paths.push_back({"Open", [](CorvelleRig& rig) { rig.scanner().Open(); }});
    for (const StopPath& path : paths) {
        SCOPED_TRACE(path.name);
        CorvelleRig rig(settings, {"--fault", "is_capturing=hang"});
        rig.scanner().Open();
        rig.scanner().StartScan();
        ASSERT_FALSE(rig.device().WaitForLog("fault", "never answers").empty()) << rig.device().Output();
        const auto begin = Clock::now();
        path.stop(rig);
        EXPECT_LT(SecondsSince(begin), kStopBound);
    }
}

TEST(CorvelleStop, EveryStopPathReturnsInTimeWhenTheDeviceFreezes)
{
    for (const StopPath& path : kStopPaths) {
        SCOPED_TRACE(path.name);
        CorvelleRig rig(CorvelleRig::TravelFromZero(),
                        {"--time-scale", "400", "--pixel-fault", "slow", "--pixel-slow-rate", "100"});
        rig.scanner().Open();
        rig.scanner().StartScan();
        ASSERT_FALSE(rig.device().WaitForLog("pixels", "accepted").empty()) << rig.device().Output();
        kill(rig.device().Pid(), SIGSTOP);
        const auto begin = Clock::now();
        path.stop(rig);
        EXPECT_LT(SecondsSince(begin), kStopBound);
        kill(rig.device().Pid(), SIGCONT);
    }
}

}  // namespace
