// Halvisto's worker over time: progress mid-stream, stopping, restarting, and deleting the scanner
// while the worker waits for a silent peer or for a connection that is never accepted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "halvisto_fixture.h"
#include "settings_driver.h"

namespace {

TEST_F(HalvistoTest, ProgressIsExactlyFiftyAfterHalfTheBytes)
{
    const std::string address = LoopbackAddress(7, 40);
    const std::size_t total = 4 * kLineBytes;
    CameraSim sim(address, kHalvistoPort, "half", {"--bytes", std::to_string(total)});
    Create(address);
    ApplySettings(*scanner, address, 4);
    scanner->StartScan();
    ASSERT_TRUE(sim.WaitFor("sent 1 " + std::to_string(total / 2) + " bytes")) << sim.Log();
    ASSERT_TRUE(WaitUntil([this] { return scanner->GetProgress() >= 50.0; }, 20));
    EXPECT_EQ(scanner->GetProgress(), 50.0);
    EXPECT_EQ(scanner->GetState(), ScannerAcquiring);

    sim.Resume();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(scanner->GetState(), ScannerReady);
    EXPECT_EQ(scanner->GetProgress(), 100.0);
    const raster_descriptor_t d = scanner->GetRasterDescriptor();
    EXPECT_EQ(FirstPayloadMismatch(d.data, total), total);
}

// A read that the stop ends counts as a cancelled scan, not a failed one.
TEST_F(HalvistoTest, StopScanReturnsAtOnceAndTheWorkerEndsWithinOneSecond)
{
    const std::string address = LoopbackAddress(7, 41);
    CameraSim sim(address, kHalvistoPort, "silent");
    Create(address);
    ApplySettings(*scanner, address, 1);  // a small image: only the network is waited for
    scanner->StartScan();
    ASSERT_TRUE(sim.WaitFor("accepted 1"));
    EXPECT_EQ(scanner->GetState(), ScannerAcquiring);

    const auto begin = std::chrono::steady_clock::now();
    scanner->StopScan();
    EXPECT_LT(SecondsSince(begin), 0.5);
    EXPECT_TRUE(WaitUntil([this] { return scanner->GetState() != ScannerAcquiring; }, 1.0));
    EXPECT_EQ(scanner->GetState(), ScannerReady);
    EXPECT_EQ(scanner->GetProgress(), 100.0);
    EXPECT_TRUE(sim.WaitFor("client 1 closed cleanly")) << sim.Log();
}

TEST_F(HalvistoTest, StopWhileConnectingEndsReadyWithoutAnImage)
{
    const std::string address = LoopbackAddress(7, 42);
    CameraSim sim(address, kHalvistoPort, "full");
    Create(address);
    scanner->StartScan();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    scanner->StopScan();
    EXPECT_TRUE(WaitUntil([this] { return scanner->GetState() != ScannerAcquiring; }, 1.0));
    EXPECT_EQ(scanner->GetState(), ScannerReady);
    EXPECT_EQ(scanner->GetRasterDescriptor().data, nullptr);
}

TEST_F(HalvistoTest, StartScanTwiceWithASilentPeer)
{
    const std::string address = LoopbackAddress(7, 43);
    CameraSim sim(address, kHalvistoPort, "silent");
    Create(address);
    ApplySettings(*scanner, address, 1);  // a small image: only the network is waited for
    scanner->StartScan();
    ASSERT_TRUE(sim.WaitFor("accepted 1"));

    const auto begin = std::chrono::steady_clock::now();
    scanner->StartScan();
    EXPECT_LT(SecondsSince(begin), 2.0);
    EXPECT_EQ(scanner->GetState(), ScannerAcquiring);
    EXPECT_TRUE(sim.WaitFor("accepted 2"));
    EXPECT_TRUE(sim.WaitFor("client 1 closed cleanly")) << sim.Log();

    scanner->StopScan();
    EXPECT_TRUE(WaitUntil([this] { return scanner->GetState() == ScannerReady; }, 1.0));
}

struct BlockedCase {
    const char* name;
    const char* script;
    int host;
};

class HalvistoBlocked : public HalvistoTest, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(HalvistoBlocked, DeleteReturnsWithinTwoSeconds)
{
    const std::string address = LoopbackAddress(7, GetParam().host);
    CameraSim sim(address, kHalvistoPort, GetParam().script);
    Create(address);
    ApplySettings(*scanner, address, 1);
    scanner->StartScan();
    if (std::string(GetParam().script) == "silent")
        ASSERT_TRUE(sim.WaitFor("accepted 1"));
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(scanner->GetState(), ScannerAcquiring);

    const auto begin = std::chrono::steady_clock::now();
    scanner.reset();
    EXPECT_LT(SecondsSince(begin), 2.0);
}

const BlockedCase kBlocked[] = {{"InReceive", "silent", 44}, {"InConnect", "full", 45}};

INSTANTIATE_TEST_SUITE_P(While, HalvistoBlocked, ::testing::ValuesIn(kBlocked),
                         [](const ::testing::TestParamInfo<BlockedCase>& info) { return info.param.name; });

// A connection that is never accepted fails the scan after a few seconds instead of hanging it.
TEST_F(HalvistoTest, ConnectTimesOut)
{
    const std::string address = LoopbackAddress(7, 46);
    CameraSim sim(address, kHalvistoPort, "full");
    Create(address);
    const auto begin = std::chrono::steady_clock::now();
    scanner->StartScan();
    ASSERT_TRUE(WaitForEnd(30));
    EXPECT_EQ(scanner->GetState(), ScannerFailed);
    EXPECT_GE(SecondsSince(begin), 2.0);
    EXPECT_EQ(scanner->GetProgress(), 0.0);
}

// A failed scan says why on the debugger output, as the other scanners do: "Halvisto: scan failed: "
// and the reason, the network's own words first, then what was tried and where its host was set.
TEST_F(HalvistoTest, FailedScanWritesItsReason)
{
    struct Case {
        const char* name;
        std::string host;
        bool fromDialog;  // set in the settings dialog after HALVISTO_CAMERA_HOST gave another
        std::string reason;
    };
    const std::string refused = LoopbackAddress(30, 1);  // nothing listens there
    const Case cases[] = {
        {"no host", "", false,
         "no camera host: the host from HALVISTO_CAMERA_HOST is empty, so nothing was tried on port 65344"},
        {"connection refused", refused, false,
         "Connection refused: tried camera endpoint " + refused + " port 65344, host from HALVISTO_CAMERA_HOST"},
        {"host from the dialog", refused, true,
         "Connection refused: tried camera endpoint " + refused + " port 65344, host from the settings dialog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Create(c.fromDialog ? LoopbackAddress(30, 2) : c.host);
        if (c.fromDialog)
            ApplySettings(*scanner, c.host, 1);
        testing::internal::CaptureStderr();
        scanner->StartScan();
        const bool ended = WaitForEnd(30);
        const std::string debugOutput = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        EXPECT_EQ(scanner->GetState(), ScannerFailed);
        EXPECT_NE(debugOutput.find("Halvisto: scan failed: " + c.reason + "\n"), std::string::npos) << debugOutput;
        scanner.reset();
    }
}

// The dialog writes the settings on the GUI thread while scans start on another host thread: the
// worker reads them only under the data lock (ThreadSanitizer reports it otherwise).
TEST_F(HalvistoTest, SettingsWrittenWhileScansStart)
{
    const std::string address = LoopbackAddress(7, 47);
    CameraSim sim(address, kHalvistoPort, "exact", {"--bytes", std::to_string(kLineBytes)});
    Create(address);
    ApplySettings(*scanner, address, 1);
    std::atomic<bool> done(false);
    std::thread host([&] {
        for (int i = 0; i < 10; ++i) {
            scanner->StartScan();
            WaitForEnd();
        }
        done = true;
    });
    int dialogs = 0;
    while (!done) {
        ApplySettings(*scanner, address, 1 + dialogs % 2);
        ++dialogs;
    }
    host.join();
    EXPECT_GT(dialogs, 0);
    EXPECT_EQ(scanner->GetState(), ScannerReady);
}

}  // namespace
