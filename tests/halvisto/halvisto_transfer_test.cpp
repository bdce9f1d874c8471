// Halvisto's transfers against the camera-endpoint simulator: what lands in the image, the end state
// and the progress, for streams that are exact, longer, shorter, reset, refused or unresolvable.
#include <gtest/gtest.h>

#include <cstring>

#include "halvisto_fixture.h"
#include "process_memory.h"
#include "settings_driver.h"

namespace {

struct TransferCase {
    const char* name;
    int host;                    // 127.0.7.host
    const char* script;          // nullptr: nothing listens
    std::vector<std::string> simOptions;
    int lines;
    int endState;
    std::size_t payloadBytes;    // bytes at the start of the image that must be the stream's
    double progress;             // < 0: the stored bytes' share
    bool imageExpected;
};

void PrintTo(const TransferCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::size_t kShort = kLineBytes + 1000;

const TransferCase kCases[] = {
    {"ExactStream", 10, "exact", {"--bytes", std::to_string(3 * kLineBytes)}, 3, ScannerReady, 3 * kLineBytes, 100, true},
    {"MoreThanAsked", 11, "more", {"--bytes", std::to_string(3 * kLineBytes)}, 3, ScannerReady, 3 * kLineBytes, 100, true},
    {"ShortStream", 12, "exact", {"--bytes", std::to_string(kShort)}, 3, ScannerReady, kShort, 100, true},
    {"ImmediateClose", 13, "exact", {"--bytes", "0"}, 3, ScannerReady, 0, 100, true},
    {"SmallPiecesOfLessThanALine", 14, "paced", {"--bytes", "5000", "--piece", "100", "--interval", "0.002"}, 1,
     ScannerReady, 5000, 100, true},
    {"ResetAfterSomeBytes", 15, "reset", {"--bytes", "100000"}, 10, ScannerFailed, 100000, -1, true},
    {"ZeroLines", 16, "exact", {"--bytes", "1000"}, 0, ScannerReady, 0, 100, true},
    {"Refused", 17, nullptr, {}, 3, ScannerFailed, 0, 0, false},
};

class HalvistoTransfer : public HalvistoTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(HalvistoTransfer, StoresTheStreamAndEndsInTheRightState)
{
    const TransferCase& c = GetParam();
    const std::string address = LoopbackAddress(7, c.host);
    std::unique_ptr<CameraSim> sim;
    if (c.script)
        sim = std::make_unique<CameraSim>(address, kHalvistoPort, c.script, c.simOptions);
    Create(address);
    ApplySettings(*scanner, address, c.lines);

    scanner->StartScan();
    ASSERT_TRUE(WaitForEnd()) << "the transfer did not end";
    EXPECT_EQ(scanner->GetState(), c.endState);

    const std::size_t total = static_cast<std::size_t>(c.lines) * kLineBytes;
    const double expectedProgress = c.progress >= 0 ? c.progress : c.payloadBytes * 100.0 / total;
    EXPECT_DOUBLE_EQ(scanner->GetProgress(), expectedProgress);

    const raster_descriptor_t d = scanner->GetRasterDescriptor();
    if (!c.imageExpected) {
        EXPECT_EQ(d.data, nullptr);
        return;
    }
    ASSERT_NE(d.data, nullptr);
    EXPECT_EQ(d.width, 7296);
    EXPECT_EQ(d.height, c.lines);
    EXPECT_EQ(d.channels, 3);
    EXPECT_EQ(d.sampleFormat, 4);
    EXPECT_EQ(d.xResolution, 200.0);
    EXPECT_EQ(d.yResolution, 200.0);
    EXPECT_EQ(FirstPayloadMismatch(d.data, c.payloadBytes), c.payloadBytes);
    EXPECT_EQ(FirstNonZero(d.data + c.payloadBytes, total - c.payloadBytes), total - c.payloadBytes);
    if (std::string(c.name) == "ExactStream") {
        EXPECT_TRUE(sim->WaitFor("client 1 closed cleanly")) << sim->Log();
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, HalvistoTransfer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TransferCase>& info) { return info.param.name; });

// Host names that must fail the scan without anything connecting. An empty name would otherwise
// resolve to loopback, so a simulator listens there to catch such a connection.
TEST_F(HalvistoTest, EmptyHostNameFailsWithoutConnecting)
{
    CameraSim sim("127.0.0.1", kHalvistoPort, "exact", {"--bytes", "1000"});
    Create("");
    ApplySettings(*scanner, "", 3);
    scanner->StartScan();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(scanner->GetState(), ScannerFailed);
    EXPECT_EQ(scanner->GetProgress(), 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(sim.Reported("accepted")) << sim.Log();
}

TEST_F(HalvistoTest, UnresolvableNameFails)
{
    // An empty label: refused by the resolver itself, so no query leaves the machine.
    Create("camera..invalid");
    scanner->StartScan();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(scanner->GetState(), ScannerFailed);
    EXPECT_EQ(scanner->GetProgress(), 0.0);
}

TEST_F(HalvistoTest, DescriptorIsDefaultBeforeTheFirstScan)
{
    Create(LoopbackAddress(7, 30));
    const raster_descriptor_t expected;
    const raster_descriptor_t actual = scanner->GetRasterDescriptor();
    EXPECT_EQ(std::memcmp(&expected, &actual, sizeof expected), 0);
    EXPECT_EQ(scanner->GetState(), ScannerReady);
    EXPECT_EQ(scanner->GetProgress(), 0.0);
}

// The second scan's image replaces the first; each holds its own stream.
TEST_F(HalvistoTest, EachScanDeliversANewImage)
{
    const std::string address = LoopbackAddress(7, 31);
    CameraSim sim(address, kHalvistoPort, "exact", {"--bytes", std::to_string(2 * kLineBytes)});
    Create(address);
    ApplySettings(*scanner, address, 2);
    scanner->StartScan();
    ASSERT_TRUE(WaitForEnd());
    ApplySettings(*scanner, address, 1);
    scanner->StartScan();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(scanner->GetState(), ScannerReady);
    const raster_descriptor_t d = scanner->GetRasterDescriptor();
    EXPECT_EQ(d.height, 1);
    EXPECT_EQ(FirstPayloadMismatch(d.data, kLineBytes), kLineBytes);
    EXPECT_TRUE(sim.WaitFor("accepted 2"));
}

// A scan of the same size as the last one writes into the pages of the last image; whatever its
// stream does not fill must still read zero, however the transfer ends.
struct SecondScanCase {
    const char* name;
    int host;  // the first scan's peer is 127.0.7.host, the second's 127.0.7.(host + 1)
    const char* script;
    std::size_t bytes;
    bool stop;  // StopScan once half the stream is in
    int endState;
};

void PrintTo(const SecondScanCase& c, std::ostream* out)
{
    *out << c.name;
}

const int kSecondScanLines = 120;  // 2.6 MB: more than a huge page
const std::size_t kSecondScanBytes = kSecondScanLines * kLineBytes;

const SecondScanCase kSecondScans[] = {
    {"ShortStream", 160, "exact", kLineBytes + 1000, false, ScannerReady},
    {"ResetAfterSomeBytes", 162, "reset", 100000, false, ScannerFailed},
    {"StoppedHalfWay", 164, "half", kSecondScanBytes, true, ScannerReady},
};

class HalvistoSecondScan : public HalvistoTest, public ::testing::WithParamInterface<SecondScanCase> {};

TEST_P(HalvistoSecondScan, LeavesZerosWhereTheLastImageWas)
{
    const SecondScanCase& c = GetParam();
    const std::string fullAddress = LoopbackAddress(7, c.host);
    const std::string address = LoopbackAddress(7, c.host + 1);
    CameraSim full(fullAddress, kHalvistoPort, "exact", {"--bytes", std::to_string(kSecondScanBytes)});
    CameraSim second(address, kHalvistoPort, c.script, {"--bytes", std::to_string(c.bytes)});
    Create(fullAddress);
    ApplySettings(*scanner, fullAddress, kSecondScanLines);
    scanner->StartScan();
    ASSERT_TRUE(WaitForEnd());
    const unsigned char* first = scanner->GetRasterDescriptor().data;
    ASSERT_EQ(FirstPayloadMismatch(first, kSecondScanBytes), kSecondScanBytes);

    ApplySettings(*scanner, address, kSecondScanLines);
    scanner->StartScan();
    if (c.stop) {
        ASSERT_TRUE(WaitUntil([this] { return scanner->GetProgress() >= 50.0; }, 60));
        scanner->StopScan();
    }
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(scanner->GetState(), c.endState);
    const raster_descriptor_t d = scanner->GetRasterDescriptor();
    // The host library handed the last image's pages to this one.
    EXPECT_EQ(d.data, first);
    const std::size_t received = c.stop ? kSecondScanBytes / 2 : c.bytes;
    EXPECT_EQ(FirstPayloadMismatch(d.data, received), received);
    EXPECT_EQ(FirstNonZero(d.data + received, kSecondScanBytes - received), kSecondScanBytes - received);
}

INSTANTIATE_TEST_SUITE_P(Ends, HalvistoSecondScan, ::testing::ValuesIn(kSecondScans),
                         [](const ::testing::TestParamInfo<SecondScanCase>& info) { return info.param.name; });

// A short stream into a large image (9000 lines, 197 MB): the part it did not fill reads zero, and the
// process did not bring that part into memory to clear it.
TEST_F(HalvistoTest, AShortStreamIntoALargeImageCostsOnlyWhatArrived)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's heap serves the images here, and they are cleared by writing";
#else
    const int lines = 9000;
    const std::size_t total = lines * kLineBytes;
    const std::size_t received = 3 * kLineBytes + 1000;
    const std::string address = LoopbackAddress(7, 170);
    CameraSim sim(address, kHalvistoPort, "exact", {"--bytes", std::to_string(received)});
    Create(address);
    ApplySettings(*scanner, address, lines);
    const bool peakReset = ResetPeakResidentSize();
    const long before = StatusKiB(peakReset ? "VmHWM:" : "VmRSS:");
    scanner->StartScan();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(scanner->GetState(), ScannerReady);
    const long grown = StatusKiB(peakReset ? "VmHWM:" : "VmRSS:") - before;
    // The lines that arrived, the huge page they fell into, and what the process does meanwhile.
    EXPECT_LT(grown, 16 * 1024) << (peakReset ? "peak" : "resident") << " memory grew by " << grown << " KiB";
    const raster_descriptor_t d = scanner->GetRasterDescriptor();
    ASSERT_EQ(d.height, lines);
    EXPECT_EQ(FirstPayloadMismatch(d.data, received), received);
    EXPECT_EQ(FirstNonZero(d.data + received, total - received), total - received);
#endif
}

}  // namespace
