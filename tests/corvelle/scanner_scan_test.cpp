// Corvelle through dlopen against the device simulator: Open's steps and whole scans.
#include <gtest/gtest.h>

#include <algorithm>

#include "contract_error.h"
#include "scanner_rig.h"

namespace {

// Runs Open and whole scans and judges them from two sides: the states and image the scanner
// reports, and the calls the device logged. Open must send exactly these nine texts in this order,
// and a scan with a stage sends them again before its first move, so both tests compare with this
// list. The figures in the expected calls follow from the rig's settings at 5120 steps a mm; the
// VM value, for one, is 80 mm/s times 5120.
const std::vector<std::string> kConfiguration = {"A 51200", "D 51200", "VI 76800", "VM 409600", "RC 75",
                                                 "HC 25",   "MS 256",  "S2 0,0,0", "S1 0,0,0"};

// Index of the first line of the device's whole log that holds `text`, or -1.
int FirstLogLine(const CorvelleDevice& device, const std::string& text)
{
    // Counting the newlines before the match turns its offset into a zero-based line number, so
    // entries of different kinds can be compared by their order in one log.
    const std::string log = device.Output();
    const std::size_t at = log.find(text);
    return at == std::string::npos ? -1 : static_cast<int>(std::count(log.begin(), log.begin() + at, '\n'));
}

bool Contains(const std::vector<int>& states, int state)
{
    return std::find(states.begin(), states.end(), state) != states.end();
}

TEST(CorvelleOpen, DiscoversThenConfiguresTheStageThenOpensTheCamera)
{
    CorvelleRig rig;
    EXPECT_EQ(rig.scanner().GetState(), ScannerCreated);
    rig.scanner().Open();
    EXPECT_EQ(rig.scanner().GetState(), ScannerReady);

    const std::vector<std::string> calls = rig.Calls();
    EXPECT_EQ(RelayTexts(calls), kConfiguration);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "CCamera.open_device []");
    // The discovery request reached the device before any call.
    const int request = FirstLogLine(rig.device(), " udp ");
    // A missing request gives -1, which would pass the comparison below as being earlier than the
    // first call, so it is ruled out first.
    ASSERT_GE(request, 0) << rig.device().Output();
    EXPECT_LT(request, FirstLogLine(rig.device(), " call "));
}

TEST(CorvelleOpen, ACameraThatFailsToOpenLeavesTheScannerReady)
{
    // The camera is opened last, after the stage is configured. Its failure reaches the caller as
    // an exception carrying the device's answer, yet the state is ScannerReady and not
    // ScannerFailed.
    CorvelleRig rig(CorvelleRig::StageSettings(), {"--fault", "open_device=string:camera not found"});
    EXPECT_EQ(WithoutSuffix(ContractError([&] { rig.scanner().Open(); }), "camera"),
              "camera not found (the scanner device's answer to CCamera.open_device)");
    EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
}

TEST(CorvelleScan, WithAStageMovesAcquiresEveryLineAndPutsTheStageAway)
{
    CorvelleRig rig(CorvelleRig::StageSettings(), {"--pixel-pace", "stage"});
    EXPECT_NE(ContractError([&] { rig.scanner().GetRasterDescriptor(); }), "");
    rig.scanner().Open();
    // Open has already logged the nine configuration texts; starting from this index keeps them
    // out of the checks on the scan's own calls.
    const std::size_t opened = rig.Calls().size();

    const std::vector<int> states = rig.Scan();
    ASSERT_FALSE(states.empty()) << "the scan did not end";
    EXPECT_EQ(states.back(), ScannerReady) << rig.device().Output();
    // The states are polled every millisecond, and the moves last far longer: 10 mm to the start
    // at 80 mm/s takes at least 125 ms, and 12 mm back to the place position at least 150 ms.
    EXPECT_TRUE(Contains(states, ScannerMovingToStart));
    EXPECT_TRUE(Contains(states, ScannerMovingToPlace));
    EXPECT_FALSE(Contains(states, ScannerFailed));

    // Start, wait, travel, camera, place: in this order, each move after its configuration.
    const std::vector<std::string> calls = rig.Calls(opened);
    // Targets are absolute steps: 10 mm times 5120 is 51200 for the start, 12 mm gives 61440 for
    // the end of the travel, and the place position 0 stays 0. Each search begins at the previous
    // hit, so a matching call from an earlier phase is not taken for a later one.
    const int toStart = FindCall(calls, "mc.command ['MA 51200']");
    const int waited = FindCall(calls, "mc.command ['PR MV']", toStart);
    const int travel = FindCall(calls, "mc.command ['MA 61440']", waited);
    // The line count is the travel times the lines per mm, with the fraction dropped: 2 mm times
    // 22050 / 80 is 551.25, so 551 lines are asked for.
    const int camera = FindCall(calls, "CCamera.start_transmit [551, 8]", travel);
    const int place = FindCall(calls, "mc.command ['MA 0']", camera);
    // The first move cannot have an index below 9, because the nine configuration texts are sent
    // again ahead of it.
    EXPECT_TRUE(toStart >= 9 && waited > toStart && travel > waited && camera > travel && place > camera)
        << ::testing::PrintToString(calls);
    // The log shows the ESC character in its escaped form, so the text searched for holds a
    // backslash followed by x1b, not the control character itself.
    EXPECT_EQ(CountCalls(calls, "mc.command ['\\x1b']"), 0) << "nothing stopped the stage";
    const std::vector<std::string> relay = RelayTexts(std::vector<std::string>(calls.begin(), calls.begin() + 9));
    EXPECT_EQ(relay, kConfiguration);

    const raster_descriptor_t image = rig.scanner().GetRasterDescriptor();
    EXPECT_EQ(CheckChartImage(image, CorvelleRig::kStageLines), "");
    EXPECT_DOUBLE_EQ(image.xResolution, 100.0);
    // Lines per mm become lines per inch: 275.625 times 25.4 is 7000.875. The x resolution above
    // is simply the ccdresolution setting.
    EXPECT_DOUBLE_EQ(image.yResolution, 22050.0 / 80.0 * 25.4);
    EXPECT_FALSE(rig.device().WaitForLog("pixels", "sent 551 lines").empty());
}

// The stage relay and the camera each have a client, and a client asks for keep-alive on every call:
// a device that keeps connections sees one connection per client for Open and a whole scan. Python's
// stock server closes after every answer, so there every call comes over a connection of its own.
TEST(CorvelleScan, EachClientKeepsOneConnectionWhereTheDeviceAllowsIt)
{
    for (const bool keepAlive : {true, false}) {
        CorvelleRig rig(CorvelleRig::StageSettings(),
                        keepAlive ? std::vector<std::string>{"--keep-alive"} : std::vector<std::string>{});
        rig.scanner().Open();
        const std::vector<int> states = rig.Scan();
        ASSERT_FALSE(states.empty()) << "the scan did not end";
        EXPECT_EQ(states.back(), ScannerReady) << rig.device().Output();
        const std::size_t calls = rig.Calls().size();
        const std::size_t connections = rig.device().Log("connection").size();
        // Open and a scan make at least 24 calls here: nine texts and the camera's open, then nine
        // texts, three moves, a motion query and the start of the transfer. With so many, a count
        // of 2 connections cannot be confused with one connection per call.
        EXPECT_GT(calls, 20u);
        EXPECT_EQ(connections, keepAlive ? 2u : calls) << (keepAlive ? "keep-alive" : "closing") << " device, "
                                                        << calls << " calls";
    }
}

TEST(CorvelleScan, WithoutAStageSendsNothingToTheRelay)
{
    Settings settings = CorvelleRig::StageSettings();
    settings["motorpresent"] = "0";
    CorvelleRig rig(settings);
    rig.scanner().Open();
    const std::vector<int> states = rig.Scan();
    // The list is compared whole, so a moving state anywhere in the scan fails the test.
    EXPECT_EQ(states, (std::vector<int>{ScannerAcquiring, ScannerReady})) << rig.device().Output();
    const std::vector<std::string> calls = rig.Calls();
    // The log is read from its beginning, so this covers Open as well: without a motor the
    // configuration is not sent either.
    EXPECT_EQ(CountCalls(calls, "mc.command"), 0) << ::testing::PrintToString(calls);
    // Both searches must land on the same call, so the first transfer is the one for 551 lines.
    // The count still comes from the start and stop positions, although nothing moves between
    // them.
    EXPECT_EQ(FindCall(calls, "CCamera.start_transmit [551, 8]"), FindCall(calls, "CCamera.start_transmit"));
    EXPECT_EQ(CheckChartImage(rig.scanner().GetRasterDescriptor(), CorvelleRig::kStageLines), "");
}

TEST(CorvelleScan, EqualStartAndStopPositionsAcquireNoLines)
{
    Settings settings = CorvelleRig::StageSettings();
    settings["stoppos"] = settings["startpos"];
    CorvelleRig rig(settings);
    rig.scanner().Open();
    const std::size_t opened = rig.Calls().size();
    EXPECT_EQ(rig.Scan().back(), ScannerReady) << rig.device().Output();
    const std::vector<std::string> calls = rig.Calls(opened);
    EXPECT_GE(FindCall(calls, "CCamera.start_transmit [0, 8]"), 0) << ::testing::PrintToString(calls);
    // The move to the start and the travel are both sent, and both aim at 10 mm, which is 51200
    // steps.
    EXPECT_EQ(CountCalls(calls, "mc.command ['MA 51200']"), 2);
    // A scan of no lines still leaves a descriptor that can be read, unlike a scanner that has not
    // scanned, where the same call throws.
    EXPECT_EQ(rig.scanner().GetRasterDescriptor().height, 0);
    // Nothing to receive, so nothing connects to the pixel channel.
    for (const std::string& line : rig.device().WaitForLog("pixels", "accepted", 0.2))
        EXPECT_EQ(line.find("accepted"), std::string::npos) << line;
}

TEST(CorvelleScan, ASecondOpenReplacesTheClientsAndTheCamera)
{
    Settings settings = CorvelleRig::StageSettings();
    settings["motorpresent"] = "0";
    CorvelleRig rig(settings);
    rig.scanner().Open();
    EXPECT_EQ(rig.Scan().back(), ScannerReady);
    // Reading the first image here shows that it existed, so the refusal after the second Open
    // comes from that Open and not from a failed scan.
    EXPECT_EQ(rig.scanner().GetRasterDescriptor().height, CorvelleRig::kStageLines);

    rig.scanner().Open();
    EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
    EXPECT_EQ(rig.device().Log("udp").size(), 2u) << "the second Open discovers again";
    EXPECT_EQ(CountCalls(rig.Calls(), "CCamera.open_device"), 2);
    // The new camera has made no image yet.
    EXPECT_EQ(WithoutSuffix(ContractError([&] { rig.scanner().GetRasterDescriptor(); }), "camera"),
              "image was not set up");
    EXPECT_EQ(rig.Scan().back(), ScannerReady);
    EXPECT_EQ(CheckChartImage(rig.scanner().GetRasterDescriptor(), CorvelleRig::kStageLines), "");
}

}  // namespace
