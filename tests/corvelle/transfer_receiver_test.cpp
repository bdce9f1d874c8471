// The pixel receiver against the device's pixel channel run alone on loopback addresses 127.0.14.N.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "ImageTransfer.h"
#include "IScanner01.h"
#include "pixel_chart.h"
#include "pixel_sim.h"
#include "polling.h"

using corvelle::CreateScanImage;
using corvelle::ImageTransfer;

namespace {

std::string Address(int host)
{
    return "127.0.14." + std::to_string(host);
}

// Waits until the receiver is done; the failure text when it failed, empty when it completed.
std::string WaitForEnd(ImageTransfer& transfer, double seconds = 30)
{
    std::string failure;
    const bool ended = WaitUntil(
        [&] {
            try {
                return !transfer.Receiving();
            } catch (const IScannerBase::Exception& error) {
                failure = error.what();
                return true;
            }
        },
        seconds);
    if (!ended)
        return "still receiving";
    return failure;
}

TEST(TransferReceiver, FillsEveryLineInOrderWithTheDeviceBytes)
{
    const int lines = 300;
    PixelSim sim(Address(1), lines);
    auto image = CreateScanImage(lines, 100.0, 275.0);
    ImageTransfer transfer;
    transfer.Start(Address(1), image);
    ASSERT_EQ(WaitForEnd(transfer), "");
    EXPECT_EQ(transfer.Received(), lines * kChartLineBytes);

    const raster_descriptor_t& d = image->get_descriptor();
    for (int line = 0; line < lines; ++line) {
        const unsigned char* received = get_sl_pointer(d, line);
        ASSERT_EQ(ChartLineIndex(received), line);
        ASSERT_EQ(FirstChartMismatch(received, line), kChartLineBytes) << "line " << line;
    }
    EXPECT_TRUE(sim.WaitFor("pixels: sent 300 lines")) << sim.Log();
}

TEST(TransferReceiver, EachBrokenStreamFailsTheTransferWithItsReason)
{
    struct Case {
        const char* fault;
        const char* reason;
    } cases[] = {
        {"short", "image transfer failed: the device ended the stream after 2188800 of 4377600 bytes"},
        {"reset", "image transfer failed: Connection reset by peer after "},
        {"noconnect", "image transfer failed: cannot connect to 127.0.14.4 port 61215: Connection refused"},
    };
    int host = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        PixelSim sim(Address(host), 200, {"--pixel-fault", c.fault});
        ImageTransfer transfer;
        transfer.Start(Address(host), CreateScanImage(200, 100.0, 100.0));
        const std::string failure = WaitForEnd(transfer);
        EXPECT_EQ(failure.rfind(c.reason, 0), 0u) << failure << "\n" << sim.Log();
        EXPECT_NE(failure.find("\nfile: ImageTransfer, line: "), std::string::npos) << failure;
        // The failure stays until the next start.
        EXPECT_THROW(transfer.Receiving(), IScannerBase::Exception);
        ++host;
    }
}

TEST(TransferReceiver, CancelStopsASlowStreamAtOnceAndReportsNothing)
{
    // 600 lines at 100 a second: a stream of 6 s, and an image small enough (13 MB) that clearing
    // what did not arrive stays well inside the bound, also under ThreadSanitizer.
    PixelSim sim(Address(10), 600, {"--pixel-fault", "slow", "--pixel-slow-rate", "100"});
    ImageTransfer transfer;
    auto image = CreateScanImage(600, 100.0, 100.0);
    transfer.Start(Address(10), image);
    ASSERT_TRUE(WaitUntil([&] { return transfer.Received() > 0; }, 10));
    EXPECT_TRUE(transfer.Receiving());

    const auto begin = std::chrono::steady_clock::now();
    transfer.Cancel();
    // The rest of the stream would take 6 s. The stop is seen within 20 ms; the rest of the bound is
    // the clearing of what did not arrive, which takes over half a second under ThreadSanitizer on a
    // loaded machine.
    EXPECT_LT(SecondsSince(begin), 2.0);
    EXPECT_FALSE(transfer.Receiving());
    EXPECT_LT(transfer.Received(), 600 * kChartLineBytes);
    // What did not arrive is zero.
    const unsigned char* data = image->get_descriptor().data;
    const std::size_t received = transfer.Received();
    std::size_t nonZero = 0;
    for (std::size_t p = received; p < 600 * kChartLineBytes; ++p)
        nonZero += data[p] != 0;
    EXPECT_EQ(nonZero, 0u);
    EXPECT_TRUE(sim.WaitFor("pixels: client closed after", 10)) << sim.Log();
}

TEST(TransferReceiver, DestructionDuringAWaitForTheDeviceIsPrompt)
{
    // A line a second keeps the receiver waiting on the device for most of its time; the image is
    // small (2 MB), since the destruction clears what did not arrive.
    PixelSim sim(Address(11), 100, {"--pixel-fault", "slow", "--pixel-slow-rate", "1"});
    auto begin = std::chrono::steady_clock::now();
    {
        ImageTransfer transfer;
        transfer.Start(Address(11), CreateScanImage(100, 100.0, 100.0));
        ASSERT_TRUE(WaitUntil([&] { return transfer.Received() > 0; }, 10));
        begin = std::chrono::steady_clock::now();
    }
    // Less than the second between two lines: the wait on the device itself looks at the stop.
    EXPECT_LT(SecondsSince(begin), 0.9);
}

TEST(TransferReceiver, AnImageOfNoLinesIsCompleteWithoutAConnection)
{
    PixelSim sim(Address(12), 10);
    ImageTransfer transfer;
    transfer.Start(Address(12), CreateScanImage(0, 100.0, 100.0));
    EXPECT_FALSE(transfer.Receiving());
    usleep(200 * 1000);
    EXPECT_EQ(sim.Log().find("accepted"), std::string::npos) << sim.Log();
}

TEST(TransferReceiver, ANewStartEndsThePreviousTransfer)
{
    PixelSim sim(Address(13), 50, {"--pixel-line-rate", "100"});
    ImageTransfer transfer;
    auto first = CreateScanImage(50, 100.0, 100.0);
    transfer.Start(Address(13), first);
    ASSERT_TRUE(WaitUntil([&] { return transfer.Received() > 0; }, 10));
    auto second = CreateScanImage(50, 100.0, 100.0);
    transfer.Start(Address(13), second);
    ASSERT_EQ(WaitForEnd(transfer), "");
    EXPECT_EQ(FirstChartMismatch(get_sl_pointer(second->get_descriptor(), 49), 49), kChartLineBytes);
}

TEST(ScanImage, HasThePixelChannelsGeometry)
{
    auto image = CreateScanImage(12, 100.0, 275.625);
    const raster_descriptor_t& d = image->get_descriptor();
    EXPECT_EQ(d.width, 7296);
    EXPECT_EQ(d.height, 12);
    EXPECT_EQ(d.channels, 3);
    EXPECT_EQ(d.bitsPerPixel, 24);
    EXPECT_EQ(get_sl_size(d) / 8, kChartLineBytes);
    EXPECT_EQ(d.sampleFormat, 4);
    EXPECT_DOUBLE_EQ(d.xResolution, 100.0);
    EXPECT_DOUBLE_EQ(d.yResolution, 275.625);
    EXPECT_NE(d.data, nullptr);
}

TEST(ScanImage, RefusesANegativeLineCount)
{
    try {
        CreateScanImage(-1, 100.0, 100.0);
        ADD_FAILURE() << "-1 lines were accepted";
    } catch (const IScannerBase::Exception& error) {
        EXPECT_EQ(std::string(error.what()).rfind("image of -1 lines is not possible\nfile: ImageTransfer, line: ", 0), 0u)
            << error.what();
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SCANNER_SANITIZED 1
#endif

TEST(ScanImage, MemoryThatCannotBeHadIsAClearError)
{
#ifdef SCANNER_SANITIZED
    GTEST_SKIP() << "the sanitizers' own allocators do not let an address-space limit fail an allocation";
#else
    // In a child whose address space is limited, so the largest image cannot be had for real.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {std::size_t(1) << 30, std::size_t(1) << 30};
        setrlimit(RLIMIT_AS, &limit);
        try {
            // The stored defaults' 400 mm travel: 110,250 lines, 2.4 GB.
            CreateScanImage(110250, 100.0, 100.0);
            _exit(1);
        } catch (const IScannerBase::Exception& error) {
            const std::string text = error.what();
            _exit(text.rfind("not enough memory for an image of 110250 lines (2413152000 bytes)", 0) == 0 ? 0 : 2);
        } catch (...) {
            _exit(3);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: allocated anyway, 2: wrong text, 3: another exception";
#endif
}

}  // namespace
