// The stage of a Corvelle scan that fails while it may move: every way out (a stop, a delete, an Open,
// or none) against a device that hangs one kind of call sends ESC once, within a stop's bound, and the
// failed state stays until the next Open; so does a motion answer that is neither 0 nor 1. Also the pace of the motion polls, and an Open whose
// discovery finds its reply port taken.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "contract_error.h"
#include "scanner_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every stop returns within this, and the ESC reaches the device within it, whatever the device does.
const double kStopBound = 5.0;
const std::string kEsc = "mc.command ['\\x1b']";

// Four hundred times slower than real the travel from 0 outlasts every row, while the device sends 100
// lines a second.
const std::vector<std::string> kTravelling = {"--time-scale", "400", "--pixel-fault", "slow",
                                              "--pixel-slow-rate", "100"};

// A device that stops answering one kind of call, from a point of the scan on.
struct Hang {
    const char* name;
    Settings settings;
    std::vector<std::string> device;  // the device's options; the fault ones act once switched on
    const char* switchOnAfter;        // the call after which the fault is switched on; nullptr: the scan's start
};

std::vector<std::string> With(std::vector<std::string> options, const std::vector<std::string>& more)
{
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

const Hang kHangs[] = {
    // 10 mm to the start, forty times slower than real: 5 s of motion polls.
    {"MotionQueryMovingToStart", CorvelleRig::StageSettings(), {"--time-scale", "40", "--relay-fault", "PR MV=hang"},
     nullptr},
    {"MotionQueryTravelling", CorvelleRig::TravelFromZero(), With(kTravelling, {"--relay-fault", "PR MV=hang"}),
     "CCamera.start_transmit"},
    {"IsCapturingTravelling", CorvelleRig::TravelFromZero(), With(kTravelling, {"--fault", "is_capturing=hang"}),
     "CCamera.start_transmit"},
    {"CameraStartTravelling", CorvelleRig::TravelFromZero(), With(kTravelling, {"--fault", "start_transmit=hang"}),
     nullptr},
};

enum class Exit { StopScan, Delete, Open, NoStop };

struct Way {
    const char* name;
    Exit exit;
};

const Way kWays[] = {
    {"StopScan", Exit::StopScan},
    {"Delete", Exit::Delete},
    {"OpenDuringTheScan", Exit::Open},
    {"NoStop", Exit::NoStop},
};

void PrintTo(const Hang& hang, std::ostream* out)
{
    *out << hang.name;
}

void PrintTo(const Way& way, std::ostream* out)
{
    *out << way.name;
}

using HangCase = std::tuple<Hang, Way>;

class CorvelleFailedStage : public ::testing::TestWithParam<HangCase> {};

TEST_P(CorvelleFailedStage, GetsOneEscWithinTheBound)
{
    const Hang& hang = std::get<0>(GetParam());
    const Way& way = std::get<1>(GetParam());
    TempDir scratch;
    const std::string faultSwitch = scratch / "faults-on";
    CorvelleRig rig(hang.settings, With(hang.device, {"--faults-while", faultSwitch}));
    ASSERT_NO_THROW(rig.scanner().Open());
    const std::size_t opened = rig.Calls().size();
    if (!hang.switchOnAfter)
        WriteFile(faultSwitch, "");
    rig.scanner().StartScan();
    if (hang.switchOnAfter) {
        ASSERT_TRUE(WaitUntil([&] { return FindCall(rig.Calls(opened), hang.switchOnAfter) >= 0; }, 20))
            << rig.device().Output();
        WriteFile(faultSwitch, "");
    }
    // The hanging call is in progress.
    ASSERT_FALSE(rig.device().WaitForLog("fault", "never answers", 20).empty()) << rig.device().Output();
    const double hangAt = rig.device().TimedLog("fault").back().seconds;
    const std::size_t hung = rig.Calls().size();

    const Clock::time_point begin = Clock::now();
    int endState = -1;
    switch (way.exit) {
    case Exit::StopScan:
        rig.scanner().StopScan();
        EXPECT_LT(SecondsSince(begin), kStopBound);
        endState = rig.scanner().GetState();
        break;
    case Exit::Delete:
        rig.DeleteScanner();
        EXPECT_LT(SecondsSince(begin), kStopBound);
        break;
    case Exit::Open:
        // Open stops the scan first; its own steps meet calls that the device still answers.
        EXPECT_NO_THROW(rig.scanner().Open());
        EXPECT_LT(SecondsSince(begin), kStopBound);
        endState = rig.scanner().GetState();
        break;
    case Exit::NoStop:
        // The hanging call fails at its own bound and the scan with it.
        ASSERT_TRUE(rig.WaitForState({ScannerFailed, ScannerReady}, 20));
        endState = rig.scanner().GetState();
        break;
    }

    // The worker has ended, so its ESC has been answered (the device answers ESC) and logged.
    const std::vector<std::string> after = rig.Calls(hung);
    EXPECT_EQ(CountCalls(after, kEsc), 1) << ::testing::PrintToString(after);
    double escAt = -1;
    for (const CorvelleDevice::TimedLine& call : rig.device().TimedLog("call"))
        if (call.details == kEsc && call.seconds >= hangAt)
            escAt = call.seconds;
    EXPECT_GE(escAt, hangAt) << rig.device().Output();
    EXPECT_LT(escAt - hangAt, kStopBound) << "s from the hanging call to the ESC";

    switch (way.exit) {
    case Exit::StopScan:
    case Exit::NoStop:
        // Failed until the next Open: a start is refused, and nothing goes to the device.
        EXPECT_EQ(endState, ScannerFailed);
        EXPECT_EQ(WithoutSuffix(ContractError([&] { rig.scanner().StartScan(); }), "Corvelle"), "Scanner is busy!");
        EXPECT_EQ(rig.scanner().GetState(), ScannerFailed);
        std::remove(faultSwitch.c_str());
        ASSERT_NO_THROW(rig.scanner().Open());
        EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
        break;
    case Exit::Open:
        EXPECT_EQ(endState, ScannerReady);
        break;
    case Exit::Delete:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(HangsAndWaysOut, CorvelleFailedStage,
                         ::testing::Combine(::testing::ValuesIn(kHangs), ::testing::ValuesIn(kWays)),
                         [](const ::testing::TestParamInfo<HangCase>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A motion answer that is neither 0 nor 1, from one move of the scan on: the scan fails with the
// controller's read error and the stage gets one ESC after that move, within a stop's bound.
struct MotionAnswer {
    const char* name;
    const char* answer;
    const char* fromMove;  // the relay call after which the answer goes wrong
};

const MotionAnswer kMotionAnswers[] = {
    {"GarbledMovingToTheStart", "x1", "mc.command ['MA 51200']"},
    {"GarbledTravelling", "x1", "mc.command ['MA 61440']"},
    {"GarbledMovingToPlace", "x1", "mc.command ['MA 0']"},
    {"EmptyMovingToTheStart", "", "mc.command ['MA 51200']"},
    {"EmptyTravelling", "", "mc.command ['MA 61440']"},
    {"EmptyMovingToPlace", "", "mc.command ['MA 0']"},
};

void PrintTo(const MotionAnswer& answer, std::ostream* out)
{
    *out << answer.name;
}

class CorvelleMotionAnswer : public ::testing::TestWithParam<MotionAnswer> {};

TEST_P(CorvelleMotionAnswer, FailsTheScanWithTheReadErrorAndStopsTheStage)
{
    const MotionAnswer& c = GetParam();
    TempDir scratch;
    const std::string faultSwitch = scratch / "faults-on";
    // Forty times slower than real: 5 s to the start, 1 s of travel, 6 s to the place position.
    CorvelleRig rig(CorvelleRig::StageSettings(),
                    {"--time-scale", "40", "--pixel-pace", "stage", "--relay-fault",
                     std::string("PR MV=string:") + c.answer, "--faults-while", faultSwitch});
    ASSERT_NO_THROW(rig.scanner().Open());
    const std::size_t opened = rig.Calls().size();
    StderrCapture debugOutput;
    rig.scanner().StartScan();
    ASSERT_TRUE(WaitUntil([&] { return FindCall(rig.Calls(opened), c.fromMove) >= 0; }, 30)) << rig.device().Output();
    WriteFile(faultSwitch, "");
    ASSERT_TRUE(rig.WaitForState({ScannerFailed, ScannerReady}, 30));
    EXPECT_EQ(rig.scanner().GetState(), ScannerFailed);
    const std::string text = debugOutput.Text();
    EXPECT_NE(text.find(std::string("Corvelle: scan failed: motor controller: read error: the answer to \"PR MV\" is \"") +
                        c.answer + "\", not 0 or 1"),
              std::string::npos)
        << text;

    // The worker has ended, so its ESC has been answered and logged.
    const std::vector<CorvelleDevice::TimedLine> calls = rig.device().TimedLog("call");
    double lastMove = -1;
    for (const CorvelleDevice::TimedLine& call : calls)
        if (call.details.rfind("mc.command ['MA ", 0) == 0)
            lastMove = call.seconds;
    ASSERT_GE(lastMove, 0) << rig.device().Output();
    int escapes = 0;
    for (const CorvelleDevice::TimedLine& call : calls) {
        if (call.details != kEsc || call.seconds < lastMove)
            continue;
        ++escapes;
        EXPECT_LT(call.seconds - lastMove, kStopBound) << "s from the last move to the ESC";
    }
    EXPECT_EQ(escapes, 1) << rig.device().Output();
}

INSTANTIATE_TEST_SUITE_P(Phases, CorvelleMotionAnswer, ::testing::ValuesIn(kMotionAnswers),
                         [](const ::testing::TestParamInfo<MotionAnswer>& info) { return std::string(info.param.name); });

// The motion polls of a whole stage scan (to the start, the travel, to the place) keep their pause: the
// device sees at most one "PR MV" every 5 ms, give or take the network's jitter.
TEST(CorvellePolls, MotionQueriesComeAtMostEveryFiveMilliseconds)
{
    // 10 mm to the start, 2 mm of travel and 12 mm to the place, eight times slower than real: 3 s.
    CorvelleRig rig(CorvelleRig::StageSettings(), {"--time-scale", "8", "--pixel-pace", "stage"});
    ASSERT_NO_THROW(rig.scanner().Open());
    const std::vector<int> states = rig.Scan(60);
    ASSERT_FALSE(states.empty()) << "the scan did not end";
    EXPECT_EQ(states.back(), ScannerReady) << rig.device().Output();
    EXPECT_EQ(CheckChartImage(rig.scanner().GetRasterDescriptor(), CorvelleRig::kStageLines), "");

    std::vector<double> polls;
    for (const CorvelleDevice::TimedLine& line : rig.device().TimedLog("relay"))
        if (line.details == "PR MV")
            polls.push_back(line.seconds);
    ASSERT_GE(polls.size(), 10u) << rig.device().Output();
    const double span = polls.back() - polls.front();
    // Without the pause a poll takes a fraction of a millisecond: thousands a second.
    const double allowed = span / 0.005 + 10;
    std::cout << polls.size() << " motion queries in " << span << " s" << std::endl;
    EXPECT_LE(static_cast<double>(polls.size()), allowed) << "motion queries in " << span << " s";
    // Any 100 ms hold at most 20 polls, and a few more that the network bunched up.
    for (std::size_t first = 0, last = 0; last < polls.size(); ++last) {
        while (polls[last] - polls[first] > 0.1)
            ++first;
        ASSERT_LE(last - first + 1, 30u) << "motion queries within 100 ms after " << polls[first] << " s";
    }
}

// A socket of the test's own on the discovery's reply port, on every address.
class HeldReplyPort {
public:
    HeldReplyPort() : m_socket(socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(63345);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        m_bound = bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~HeldReplyPort() { Release(); }
    bool Bound() const { return m_bound; }
    void Release()
    {
        if (m_socket >= 0)
            close(m_socket);
        m_socket = -1;
    }

private:
    int m_socket;
    bool m_bound = false;
};

// Another program discovering at the same time holds the port: each Open fails with the contract's
// exception, which says so, sends nothing, and the next Open after the port is free succeeds.
TEST(CorvelleOpen, FailsWithTheContractsExceptionWhileTheReplyPortIsHeld)
{
    CorvelleRig rig;
    HeldReplyPort held;
    ASSERT_TRUE(held.Bound());
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE("Open " + std::to_string(open + 1));
        const std::string error = ContractError([&] { rig.scanner().Open(); });
        EXPECT_EQ(WithoutSuffix(error, "discovery"),
                  "cannot listen for the scanner device's answer on UDP port 63345: address already in use");
        EXPECT_EQ(rig.scanner().GetState(), ScannerCreated);
    }
    EXPECT_TRUE(rig.device().Log("udp").empty()) << "no request leaves before the reply socket is bound";
    EXPECT_EQ(rig.Calls(), std::vector<std::string>());
    held.Release();
    ASSERT_NO_THROW(rig.scanner().Open());
    EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
}

}  // namespace
