// A Corvelle scan of a large image (200 MB) cut short by a cancel or a failure, before any line or in
// the middle: the part of the image that did not arrive reads zero, also where the pages held an
// earlier image, without the process bringing that part into memory, and the stop keeps its bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pixel_chart.h"
#include "process_memory.h"
#include "scanner_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's heap serves the images, which are then cleared by writing them.
const bool kClearedByWriting = true;
#else
const bool kClearedByWriting = false;
#endif
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's shadow of every byte written counts in the process's memory too.
const bool kShadowedWrites = true;
#else
const bool kShadowedWrites = false;
#endif

// Every stop returns within this. Under AddressSanitizer the image is cleared by writing it, which on
// a loaded machine takes seconds of its own: there the bound only says that the stop ends.
const double kStopBound = kClearedByWriting ? 60.0 : 5.0;
// A silent pixel channel fails the scan after this much silence; the failure itself then takes no
// longer than a stop.
const double kSilence = 3.0;
// 33 mm at 275.625 lines/mm: 9095 lines of 21,888 bytes, 199 MB.
const int kLines = 9095;
const std::size_t kImageBytes = static_cast<std::size_t>(kLines) * kChartLineBytes;
// What the process may bring in besides the lines that arrived: the XML-RPC exchanges, the threads,
// the huge page that the last lines fell into.
const std::size_t kSlackBytes = std::size_t(16) << 20;
// What an earlier scan left in the image's pages.
const unsigned char kEarlierPixel = 0x5a;

enum class End { Cancel, Failure };

struct LargeCase {
    const char* name;
    Settings settings;
    std::vector<std::string> device;
    End end;
    const char* trigger;  // the device's report ("call" or "pixels") from which the scan is cut short
    bool linesArrive;     // whether lines arrive before it ends
};

void PrintTo(const LargeCase& c, std::ostream* out)
{
    *out << c.name;
}

const LargeCase kCases[] = {
    // 10 mm to the start, forty times slower than real: the cancel comes while the stage goes there.
    {"CancelBeforeAnyLine", CorvelleRig::StageTravel("10", "43"), {"--time-scale", "40"}, End::Cancel, "PR MV", false},
    // The travel begins at once and outlasts the test; the device sends 1000 lines a second.
    {"CancelDuringTheTransfer", CorvelleRig::StageTravel("0", "33"),
     {"--time-scale", "400", "--pixel-fault", "slow", "--pixel-slow-rate", "1000"}, End::Cancel, "accepted", true},
    // The device accepts the pixel connection and sends nothing.
    {"FailureBeforeAnyLine", CorvelleRig::StageTravel("0", "33"), {"--time-scale", "400", "--pixel-fault", "silent"},
     End::Failure, "accepted", false},
    // The device sends half of the lines, then nothing.
    {"FailureDuringTheTransfer", CorvelleRig::StageTravel("0", "33"), {"--time-scale", "400", "--pixel-fault", "stall"},
     End::Failure, "holding the connection", true},
};

// One past the image's last byte that is not zero (0 when all are).
std::size_t DataEnd(const unsigned char* data, std::size_t bytes)
{
    std::size_t end = bytes;
    while (end % 8 != 0 && data[end - 1] == 0)
        --end;
    if (end % 8 == 0) {
        while (end >= 8) {
            std::uint64_t word;
            std::memcpy(&word, data + end - 8, 8);
            if (word != 0)
                break;
            end -= 8;
        }
    }
    while (end > 0 && data[end - 1] == 0)
        --end;
    return end;
}

// Empty when the image's first `end` bytes are the chart's lines from line 0 on.
std::string CheckChartPrefix(const raster_descriptor_t& image, std::size_t end)
{
    for (std::size_t line = 0; line * kChartLineBytes < end; ++line) {
        const std::size_t length = std::min(kChartLineBytes, end - line * kChartLineBytes);
        const std::size_t mismatch = FirstChartMismatch(get_sl_pointer(image, static_cast<int>(line)),
                                                        static_cast<int>(line));
        if (mismatch < length)
            return "byte " + std::to_string(line * kChartLineBytes + mismatch) + " of the " + std::to_string(end) +
                   " that hold data is not the chart's";
    }
    return "";
}

class CorvelleLargeImage : public ::testing::TestWithParam<LargeCase> {};

// Each row scans twice: the first time into pages that were never used, measuring the memory; the
// second time into the first image's pages, overwritten as an earlier image would have left them.
TEST_P(CorvelleLargeImage, HoldsWhatArrivedAndZerosWithoutTouchingTheRest)
{
    const LargeCase& c = GetParam();
    CorvelleRig rig(c.settings, c.device);
    ASSERT_NO_THROW(rig.scanner().Open());

    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan == 0 ? "fresh image" : "over an earlier image");
        const std::size_t opened = rig.Calls().size();
        const std::size_t reports = rig.device().Log("pixels").size();
        const bool peakReset = ResetPeakResidentSize();
        const long before = StatusKiB(peakReset ? "VmHWM:" : "VmRSS:");
        rig.scanner().StartScan();

        const auto triggered = [&] {
            if (FindCall(rig.Calls(opened), std::string("mc.command ['") + c.trigger) >= 0)
                return true;
            const std::vector<std::string> pixels = rig.device().Log("pixels");
            for (std::size_t i = reports; i < pixels.size(); ++i)
                if (pixels[i].find(c.trigger) != std::string::npos)
                    return true;
            return false;
        };
        ASSERT_TRUE(WaitUntil(triggered, 30)) << rig.device().Output();
        const Clock::time_point begin = Clock::now();
        if (c.end == End::Cancel) {
            if (c.linesArrive)
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const Clock::time_point cancel = Clock::now();
            rig.scanner().StopScan();
            EXPECT_LT(SecondsSince(cancel), kStopBound);
            EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
        } else {
            ASSERT_TRUE(rig.WaitForState({ScannerFailed, ScannerReady}, 30));
            EXPECT_LT(SecondsSince(begin), kSilence + kStopBound);
            EXPECT_EQ(rig.scanner().GetState(), ScannerFailed);
            EXPECT_EQ(CountCalls(rig.Calls(opened), "mc.command ['\\x1b']"), 1) << "the stage travelled";
        }

        const raster_descriptor_t image = rig.scanner().GetRasterDescriptor();
        ASSERT_EQ(image.height, kLines);
        ASSERT_NE(image.data, nullptr);
        // Looked at before anything reads the image: a read maps the kernel's zero page, which counts
        // as present to mincore (not to the process's memory).
        const double resident = ResidentShare(image.data, kImageBytes) * static_cast<double>(kImageBytes);
        const long grown = StatusKiB(peakReset ? "VmHWM:" : "VmRSS:") - before;

        const std::size_t end = DataEnd(image.data, kImageBytes);
        EXPECT_EQ(CheckChartPrefix(image, end), "");
        if (c.linesArrive) {
            EXPECT_GT(end, 0u);
            EXPECT_LT(end, kImageBytes / 2 + kChartLineBytes);
        } else {
            EXPECT_LT(end, kChartLineBytes) << "no line arrived, so nothing but zeros";  // line 0 starts with zeros
        }
        if (scan == 0 && !kClearedByWriting) {
            EXPECT_LE(resident, static_cast<double>(end + kSlackBytes)) << "bytes of the image in memory";
            if (!kShadowedWrites) {
                EXPECT_LE(static_cast<std::size_t>(grown) * 1024, end + kSlackBytes)
                    << (peakReset ? "peak" : "resident") << " memory grew by " << grown << " KiB while " << end
                    << " bytes arrived";
            }
        }
        std::memset(image.data, kEarlierPixel, kImageBytes);
        // After a failure only an Open allows the next scan; it makes a new camera, whose first image
        // gets the pages of this one from the host library.
        if (c.end == End::Failure) {
            ASSERT_NO_THROW(rig.scanner().Open());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CutShort, CorvelleLargeImage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LargeCase>& info) { return info.param.name; });

}  // namespace
