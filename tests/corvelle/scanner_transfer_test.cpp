// What a scan makes of each kind of pixel stream: its end state, the reason it gives, and the image's
// bytes, which hold what arrived and zeros after it, never an earlier image's pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pixel_chart.h"
#include "scanner_rig.h"

namespace {

const std::size_t kImageBytes = CorvelleRig::kStageLines * kChartLineBytes;  // 12,060,288
const std::size_t kHalfBytes = CorvelleRig::kStageLines / 2 * kChartLineBytes;  // 275 lines: 6,019,200
// What an earlier scan left in the image's pages.
const unsigned char kEarlierPixel = 0x5a;
const std::string kHeader = "CVL1";  // the device's "header" fault puts these bytes before the lines

// Byte p of the stream the device sent: the header (if any), then chart lines.
unsigned char StreamByte(std::size_t p, const std::string& header)
{
    if (p < header.size())
        return static_cast<unsigned char>(header[p]);
    const std::size_t q = p - header.size();
    const std::size_t k = q % kChartLineBytes;
    return ChartSample(static_cast<int>(q / kChartLineBytes), static_cast<int>(k / 3), static_cast<int>(k % 3));
}

// Empty when the image holds the stream's first `received` bytes and zeros after them; a negative
// `received` accepts any length of what arrived.
std::string CheckImageBytes(const raster_descriptor_t& image, const std::string& header, long long received)
{
    if (image.height != CorvelleRig::kStageLines || !image.data)
        return "not the scan's image: " + std::to_string(image.height) + " lines";
    const unsigned char* data = image.data;
    std::size_t p = 0;
    const std::size_t expected = received < 0 ? kImageBytes : static_cast<std::size_t>(received);
    while (p < expected && data[p] == StreamByte(p, header))
        ++p;
    if (received >= 0 && p < expected)
        return "byte " + std::to_string(p) + " is not the stream's";
    for (std::size_t z = p; z < kImageBytes; ++z)
        if (data[z] != 0)
            return "byte " + std::to_string(z) + " after the " + std::to_string(p) + " that arrived is " +
                   std::to_string(data[z]) + ", not zero";
    return "";
}

Settings WithoutStage()
{
    Settings settings = CorvelleRig::StageSettings();
    settings["motorpresent"] = "0";
    return settings;
}

struct TransferCase {
    const char* name;
    Settings settings;
    std::vector<std::string> device;  // the device's options
    bool stop;                        // StopScan once the lines flow
    // The device's report (kind "pixels") that its first transfer is over, before the second scan
    // starts; "" when it is over with the scan. A device still waiting for its connection is busy.
    const char* firstTransferOver;
    int state;
    const char* reason;        // what follows "image transfer failed: " on the debugger output; "" none
    std::string header;        // what the stream carries before the lines
    long long received;        // bytes of the stream the image holds (zeros after); -1: as many as came
};

void PrintTo(const TransferCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::vector<TransferCase> kTransferCases = {
    {"Sound", WithoutStage(), {}, false, "", ScannerReady, "", "", static_cast<long long>(kImageBytes)},
    {"ShortStream", WithoutStage(), {"--pixel-fault", "short"}, false, "", ScannerFailed,
     "the device ended the stream after 6019200 of 12060288 bytes", "", static_cast<long long>(kHalfBytes)},
    {"Refused", WithoutStage(), {"--pixel-fault", "noconnect", "--pixel-accept-timeout", "0.5"}, false,
     "no connection for the transfer", ScannerFailed,
     "cannot connect to 127.0.0.1 port 61215: Connection refused", "", 0},
    {"AcceptsAndSendsNothing", WithoutStage(), {"--pixel-fault", "silent"}, false, "", ScannerFailed,
     "the device sent nothing within 3 s of the connection", "", 0},
    {"NeverAccepts", WithoutStage(), {"--pixel-fault", "noaccept", "--pixel-accept-timeout", "0.5"}, false,
     "no connection for the transfer", ScannerFailed,
     "the device sent nothing within 3 s of the connection", "", 0},
    {"StallsOnceNoLongerCapturing", WithoutStage(), {"--pixel-fault", "stall"}, false, "", ScannerFailed,
     "the device sent nothing for 3 s after 6019200 of 12060288 bytes", "", static_cast<long long>(kHalfBytes)},
    // The device claims to capture for ever; the end of the stage's travel says that no line is left.
    {"StallsAfterTheTravelEnded", CorvelleRig::TravelFromZero(), {"--pixel-fault", "hold", "--time-scale", "20"}, false,
     "", ScannerFailed, "the device sent nothing for 3 s after 6019200 of 12060288 bytes", "",
     static_cast<long long>(kHalfBytes)},
    {"HeaderBeforeTheLines", WithoutStage(), {"--pixel-fault", "header"}, false, "", ScannerFailed,
     "the device sent more than 12060288 bytes", kHeader, static_cast<long long>(kImageBytes)},
    {"OneLineTooMany", WithoutStage(), {"--pixel-fault", "surplus"}, false, "", ScannerFailed,
     "the device sent more than 12060288 bytes", "", static_cast<long long>(kImageBytes)},
    {"Stopped", WithoutStage(), {"--pixel-fault", "slow", "--pixel-slow-rate", "200"}, true, "", ScannerReady, "", "",
     -1},
};

// How many connections the device's pixel channel has accepted.
std::size_t Accepted(const CorvelleDevice& device)
{
    std::size_t count = 0;
    for (const std::string& line : device.Log("pixels"))
        count += line.compare(0, 9, "accepted ") == 0 ? 1 : 0;
    return count;
}

class CorvelleTransfer : public ::testing::TestWithParam<TransferCase> {};

// Each row scans twice: the first scan's image is overwritten with other pixels, as an earlier scan
// would have left it, and the second scan gets the same pages back from the host library.
TEST_P(CorvelleTransfer, StateReasonAndImageBytes)
{
    const TransferCase& c = GetParam();
    CorvelleRig rig(c.settings, c.device);
    const auto scan = [&](std::string& debugOutput) {
        rig.scanner().Open();
        StderrCapture capture;
        int end;
        if (c.stop) {
            const std::size_t connections = Accepted(rig.device());
            rig.scanner().StartScan();
            EXPECT_TRUE(WaitUntil([&] { return Accepted(rig.device()) > connections; }, 20));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // 60 lines at 200 lines/s
            rig.scanner().StopScan();
            end = rig.scanner().GetState();
        } else {
            const std::vector<int> states = rig.Scan(30);
            end = states.empty() ? -1 : states.back();
        }
        debugOutput = capture.Text();
        return end;
    };

    std::string debugOutput;
    scan(debugOutput);
    if (*c.firstTransferOver) {
        ASSERT_FALSE(rig.device().WaitForLog("pixels", c.firstTransferOver).empty()) << rig.device().Output();
    }
    const raster_descriptor_t first = rig.scanner().GetRasterDescriptor();
    ASSERT_EQ(first.height, CorvelleRig::kStageLines);
    std::memset(first.data, kEarlierPixel, kImageBytes);

    EXPECT_EQ(scan(debugOutput), c.state) << rig.device().Output();
    const std::string failed = "Corvelle: scan failed: image transfer failed: ";
    if (*c.reason) {
        EXPECT_NE(debugOutput.find(failed + c.reason + "\nfile: ImageTransfer, line: "), std::string::npos)
            << debugOutput;
    } else {
        EXPECT_EQ(debugOutput.find("scan failed"), std::string::npos) << debugOutput;
    }
    EXPECT_EQ(CheckImageBytes(rig.scanner().GetRasterDescriptor(), c.header, c.received), "");
}

INSTANTIATE_TEST_SUITE_P(Streams, CorvelleTransfer, ::testing::ValuesIn(kTransferCases),
                         [](const ::testing::TestParamInfo<TransferCase>& info) { return info.param.name; });

}  // namespace
