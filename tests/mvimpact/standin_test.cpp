// The frame-grabber library stand-in: request pool, waits, reset, close, producer, configuration.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "mvIMPACT/acquire.h"
#include "mvIMPACT/acquire_simulation.h"
#include "test_paths.h"

namespace mv = mvIMPACT::acquire;
namespace sim = mvIMPACT::acquire::simulation;

namespace {

// Drives the simulated grabber through the calls a program would use: requests are queued, filled
// with blocks, waited for, read and unlocked. The fixture opens one device with four requests and
// no running producer, so blocks come only from Push until a test sets a rate. The simulator's
// state is shared by the whole process, which is why set-up and tear-down both reset it. The line
// clock test builds its own two-device machine, and the configuration tests only turn environment
// variables and a file into a MachineConfig.
class StandInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::MachineConfig config;
        // At rate 0 no producer feeds the device, so the exact counts in the tests depend on their
        // own pushes alone.
        config.lineRate = 0;
        config.width = 100;
        config.blockLines = 4;
        // The reset comes before the manager is made, so the device is opened with this
        // configuration.
        sim::Reset(config);
        m_manager = std::make_unique<mv::DeviceManager>();
        m_device = m_manager->getDevice(0);
        ASSERT_NE(nullptr, m_device);
        m_device->open();
        m_functions = std::make_unique<mv::FunctionInterface>(m_device);
        mv::SystemSettings settings(m_device);
        // The tests count against this pool of four: a fifth request is refused, and request
        // numbers run from 0 to 3.
        settings.requestCount.write(4);
    }
    void TearDown() override
    {
        // Closed first, so that the configuration is not replaced under an open device.
        m_device->close();
        sim::Reset(sim::MachineConfig());
    }
    // Builds a block of 100 pixels by 4 lines at 3 bytes a pixel, 1200 bytes all set to value. The
    // result is false when no queued request could take it. A frameNr of -1 leaves the numbering
    // to the device. The buffer ends with this call while tests read the image later, so they rely
    // on its having been copied.
    static bool Push(int value, int result = mv::rrOK, int64_t frameNr = -1)
    {
        std::vector<unsigned char> bytes(300 * 4, static_cast<unsigned char>(value));
        sim::Block block;
        block.width = 100;
        block.height = 4;
        block.linePitch = 300;
        block.bytes = bytes.data();
        block.size = bytes.size();
        block.result = result;
        block.frameNr = frameNr;
        return sim::PushBlock(0, block);
    }

    std::unique_ptr<mv::DeviceManager> m_manager;
    mv::Device* m_device = nullptr;
    std::unique_ptr<mv::FunctionInterface> m_functions;
};

TEST_F(StandInTest, DevicesByIndex)
{
    EXPECT_EQ(1u, m_manager->deviceCount());
    EXPECT_EQ(nullptr, m_manager->getDevice(1));
    // The existing manager must see the added device without being made again.
    sim::SetDeviceCount(2);
    EXPECT_NE(nullptr, m_manager->getDevice(1));
}

TEST_F(StandInTest, BlocksFillTheOldestQueuedRequestElseOverrun)
{
    // Nothing is queued yet, so the block is lost and counted as an overrun, not kept for a later
    // request.
    EXPECT_FALSE(Push(1));
    EXPECT_EQ(1u, sim::GetCounters(0).overruns);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0, m_functions->imageRequestSingle());
    EXPECT_EQ(mv::DEV_NO_FREE_REQUEST_AVAILABLE, m_functions->imageRequestSingle());
    ASSERT_TRUE(Push(7));
    // A block with an error result still uses up a request; the reader learns of it from
    // requestResult.
    ASSERT_TRUE(Push(8, mv::rrError));
    // Finished requests come back in the order of the pushes, so this one holds the bytes of value
    // 7.
    const int first = m_functions->imageRequestWaitFor(0);
    ASSERT_GE(first, 0);
    mv::Request* request = m_functions->getRequest(first);
    EXPECT_EQ(mv::rrOK, request->requestResult.read());
    EXPECT_EQ("OK", request->requestResult.readS());
    EXPECT_EQ(300, request->imageLinePitch.read());
    EXPECT_EQ(100, request->imageWidth.read());
    EXPECT_EQ(4, request->imageHeight.read());
    EXPECT_EQ(3, request->imagePixelPitch.read());
    EXPECT_EQ(7, static_cast<unsigned char*>(request->imageData.read())[0]);
    const int second = m_functions->imageRequestWaitFor(0);
    ASSERT_GE(second, 0);
    EXPECT_EQ("Error", m_functions->getRequest(second)->requestResult.readS());
    const sim::Counters counters = sim::GetCounters(0);
    // Both waited-for requests are still locked, and the other two of the four are still queued.
    EXPECT_EQ(2, counters.locked);
    EXPECT_EQ(2, counters.queued);
    // A request handed back is no longer readable.
    EXPECT_EQ(0, m_functions->imageRequestUnlock(first));
    EXPECT_THROW(request->imageData.read(), mv::ImpactAcquireException);
    // A second unlock is refused and not counted, so unlocks stays at 1.
    EXPECT_EQ(mv::DEV_REQUEST_NOT_LOCKED, m_functions->imageRequestUnlock(first));
    EXPECT_EQ(1u, sim::GetCounters(0).unlocks);
    EXPECT_THROW(m_functions->getRequest(4), mv::ImpactAcquireException);
    EXPECT_THROW(m_functions->getRequest(-1), mv::ImpactAcquireException);
}

TEST_F(StandInTest, WaitTimesOutOrReturnsAtOnce)
{
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(mv::DEV_WAIT_FOR_REQUEST_FAILED, m_functions->imageRequestWaitFor(0));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(250));  // no waiting at all
    begin = std::chrono::steady_clock::now();
    EXPECT_EQ(mv::DEV_WAIT_FOR_REQUEST_FAILED, m_functions->imageRequestWaitFor(100));
    // Only a lower bound is checked, since a busy machine may wake the thread late.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
    // Each wait takes one forced result, in the order given.
    sim::ForceWaitResults(0, {-5, -6});
    EXPECT_EQ(-5, m_functions->imageRequestWaitFor(500));
    EXPECT_EQ(-6, m_functions->imageRequestWaitFor(500));
    EXPECT_NE(std::string::npos, mv::ErrorCodeToString(mv::DEV_WAIT_FOR_REQUEST_FAILED).find("DEV_WAIT_FOR_REQUEST_FAILED"));
    EXPECT_EQ("unknown error code -5", mv::ErrorCodeToString(-5));
}

TEST_F(StandInTest, ResetMakesQueuedRequestsFinishedAndAborted)
{
    for (int i = 0; i < 3; ++i)
        m_functions->imageRequestSingle();
    // Only three of the four requests were queued, so three must come back as finished and the
    // fourth stays free.
    EXPECT_EQ(0, m_functions->imageRequestReset(0, 0));
    int drained = 0;
    // A negative code from the wait ends the loop before the increment, so drained counts only
    // requests that were really returned.
    for (int nr; (nr = m_functions->imageRequestWaitFor(0)) >= 0; ++drained) {
        EXPECT_EQ("Aborted", m_functions->getRequest(nr)->requestResult.readS());
        // An aborted request carries no image, so its data pointer must not be used without
        // looking at the result.
        EXPECT_EQ(nullptr, m_functions->getRequest(nr)->imageData.read());
        m_functions->imageRequestUnlock(nr);
    }
    EXPECT_EQ(3, drained);
    EXPECT_EQ(4, sim::GetCounters(0).free);
}

TEST_F(StandInTest, CloseFreesEveryRequest)
{
    // Of these two requests the pushed block fills one, which is then locked, so the close meets a
    // locked and a queued request.
    m_functions->imageRequestSingle();
    m_functions->imageRequestSingle();
    ASSERT_TRUE(Push(1));
    const int nr = m_functions->imageRequestWaitFor(0);
    ASSERT_GE(nr, 0);
    mv::Request* request = m_functions->getRequest(nr);
    m_device->close();
    sim::Counters counters = sim::GetCounters(0);
    EXPECT_FALSE(counters.open);
    EXPECT_EQ(0, counters.queued + counters.locked + counters.finished);
    // The pointer taken before the close is still used here, but reading through it throws because
    // its request is no longer locked.
    EXPECT_THROW(request->imageData.read(), mv::ImpactAcquireException);
    EXPECT_EQ(mv::DEV_NOT_OPEN, m_functions->imageRequestWaitFor(0));
    // Opened again so that TearDown closes an open device, as it does after the other tests.
    m_device->open();
}

TEST_F(StandInTest, SettingLoadIsRecorded)
{
    TempDir folder;
    WriteFile(folder / "setting.xml", "<x/>");
    EXPECT_EQ(0, m_functions->loadSetting(folder / "setting.xml", 0x1000, 1));
    EXPECT_EQ(mv::DEV_SETTING_NOT_FOUND, m_functions->loadSetting(folder / "missing.xml", 0x1000, 1));
    // The forced result replaces the success that the same existing file gave above.
    sim::SetLoadSettingResult(0, true, -77);
    EXPECT_EQ(-77, m_functions->loadSetting(folder / "setting.xml", 0x1000, 1));
    const auto calls = sim::LoadSettingCalls(0);
    // Failed loads are recorded as well: the good one, the missing file and the forced failure.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(folder / "missing.xml", calls[1].path);
    EXPECT_EQ(0x1000, calls[1].storageFlags);
    EXPECT_EQ(1, calls[1].scope);
}

TEST_F(StandInTest, ProducerFeedsConsecutiveChartLines)
{
    mv::SystemSettings settings(m_device);
    // Reopening starts the line index at 0 again, and the settings object made before it is still
    // used afterwards.
    m_device->close();
    m_device->open();
    settings.requestCount.write(16);
    // Sixteen blocks at 500 a second give 32 ms of slack before an overrun.
    for (int i = 0; i < 16; ++i)
        m_functions->imageRequestSingle();
    sim::SetProducer(0, 2000.0);  // 500 blocks of 4 lines a second
    // Lines carry their index from 0 at open; a block that found no queued request (an overrun, if
    // this test is starved of the processor) is skipped, index and all.
    int64_t previous = -4;
    for (int blocks = 0; blocks < 20; ++blocks) {
        const int nr = m_functions->imageRequestWaitFor(2000);
        ASSERT_GE(nr, 0);
        mv::Request* request = m_functions->getRequest(nr);
        ASSERT_EQ(mv::rrOK, request->requestResult.read());
        const auto* data = static_cast<const unsigned char*>(request->imageData.read());
        const int pitch = request->imageLinePitch.read();
        ASSERT_EQ(4, request->imageHeight.read());
        const int64_t first = sim::ChartLineIndex(data);
        // Blocks stay on multiples of 4 even after a loss, because a lost block takes its four
        // line numbers with it.
        EXPECT_EQ(0, first % 4);
        EXPECT_GT(first, previous);
        for (int j = 1; j < 4; ++j)
            EXPECT_EQ(first + j, sim::ChartLineIndex(data + pitch * j));
        previous = first;
        m_functions->imageRequestUnlock(nr);
        // The request goes straight back into the queue; without this the pool would be empty
        // after sixteen blocks.
        m_functions->imageRequestSingle();
    }
    sim::SetProducer(0, 0);
    EXPECT_LE(static_cast<uint64_t>((previous + 4) / 4 - 20), sim::GetCounters(0).overruns);
}

// A close that comes while another thread starts the producer (a rate set, an open) stops that
// producer too: the next open starts one of its own, which delivers. The close is sent at offsets
// that sweep the making of the producer's thread.
TEST_F(StandInTest, CloseWhileTheProducerStartsLeavesNoneBehind)
{
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> setting{false};
        std::thread rate([&] {
            setting = true;
            sim::SetProducer(0, 2000.0);
        });
        // Waits until the thread is running, so that the delay below is measured from just before
        // its SetProducer call.
        while (!setting)
            std::this_thread::yield();
        // The delay goes from 0 to 99 microseconds and, over 200 rounds, through that range twice.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 100);
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        m_device->close();
        // Joined before the open, so the rate is certainly set when the open decides whether to
        // start a producer.
        rate.join();
        m_device->open();
        // No block is pushed here, so only a running producer can finish this request.
        m_functions->imageRequestSingle();
        const int nr = m_functions->imageRequestWaitFor(2000);
        ASSERT_GE(nr, 0) << "round " << round << ": the open started no producer";
        m_functions->imageRequestUnlock(nr);
    }
    sim::SetProducer(0, 0);
}

// Pushed blocks are numbered on from the device's last one unless they name their number; a block
// that finds no queued request leaves its number out.
TEST_F(StandInTest, PushedBlocksCarryFrameNumbers)
{
    EXPECT_FALSE(Push(1));  // number 0, lost
    m_functions->imageRequestSingle();
    m_functions->imageRequestSingle();
    ASSERT_TRUE(Push(2));
    // The named number also moves the count on: the next unnamed block gets 11, not 2.
    ASSERT_TRUE(Push(3, mv::rrOK, 10));
    std::vector<int64_t> frames;
    for (int nr; (nr = m_functions->imageRequestWaitFor(0)) >= 0;) {
        frames.push_back(m_functions->getRequest(nr)->infoFrameNr.read());
        m_functions->imageRequestUnlock(nr);
        m_functions->imageRequestSingle();
    }
    ASSERT_TRUE(Push(4));
    const int nr = m_functions->imageRequestWaitFor(0);
    ASSERT_GE(nr, 0);
    frames.push_back(m_functions->getRequest(nr)->infoFrameNr.read());
    EXPECT_EQ((std::vector<int64_t>{1, 10, 11}), frames);
    m_functions->imageRequestUnlock(nr);
    EXPECT_THROW(m_functions->getRequest(nr)->infoFrameNr.read(), mv::ImpactAcquireException);
}

// Two producers run on one line clock: the block with frame number k holds lines 4k .. 4k + 3 on both.
// Grabber 2 loses every third block of the clock and starts five blocks late; grabber 1 loses none
// but those this test may be too slow to take (overruns, which leave their numbers out too).
TEST(StandInLineClock, GrabbersShareFrameNumbersAndLoseOnlyTheirOwnBlocks)
{
    sim::MachineConfig config;
    config.devices = 2;
    config.lineRate = 2000;  // 500 blocks of 4 lines a second
    config.width = 100;
    config.blockLines = 4;
    // The lists are indexed by device from 0, so the second entry belongs to grabber 2, and 0
    // means no loss or delay.
    config.dropEvery = {0, 3};
    config.startLate = {0, 5};
    sim::Reset(config);
    mv::DeviceManager manager;
    std::vector<int64_t> frames[2];
    {
        mv::Device* devices[2] = {manager.getDevice(0), manager.getDevice(1)};
        std::unique_ptr<mv::FunctionInterface> functions[2];
        for (int d = 0; d < 2; ++d) {
            devices[d]->open();
            mv::SystemSettings settings(devices[d]);
            settings.requestCount.write(16);
            functions[d] = std::make_unique<mv::FunctionInterface>(devices[d]);
            for (int i = 0; i < 16; ++i)
                functions[d]->imageRequestSingle();
        }
        // Grabber 1 is read to the end first. Its 20 blocks take about 40 ms, while the 16
        // requests of grabber 2 last 32 ms, so gaps in the second list are expected and only
        // rising order is checked.
        for (int d = 0; d < 2; ++d) {
            while (frames[d].size() < 20) {
                const int nr = functions[d]->imageRequestWaitFor(2000);
                ASSERT_GE(nr, 0);
                mv::Request* request = functions[d]->getRequest(nr);
                const int64_t frame = request->infoFrameNr.read();
                const auto* data = static_cast<const unsigned char*>(request->imageData.read());
                for (int j = 0; j < 4; ++j)
                    EXPECT_EQ(static_cast<uint32_t>(4 * frame + j), sim::ChartLineIndex(data + 300 * j));
                frames[d].push_back(frame);
                functions[d]->imageRequestUnlock(nr);
                functions[d]->imageRequestSingle();
            }
        }
        for (int d = 0; d < 2; ++d)
            devices[d]->close();
    }
    for (int d = 0; d < 2; ++d)
        for (size_t i = 1; i < frames[d].size(); ++i)
            EXPECT_GT(frames[d][i], frames[d][i - 1]) << "grabber " << d + 1;
    // The lost blocks are frames 2, 5, 8 and so on, where frame + 1 divides by 3.
    for (int64_t frame : frames[1])
        EXPECT_NE(0, (frame + 1) % 3) << "grabber 2 delivered frame " << frame;
    // If grabber 1 begins at frame 0, frame 5 is itself one of the lost blocks, so grabber 2 can
    // begin at 6 at the earliest.
    EXPECT_GE(frames[1].front(), frames[0].front() + 5);
    // Configured losses are counted apart from overruns, so grabber 1 must show 0 here even when
    // the test was slow to take its blocks.
    EXPECT_GT(sim::GetCounters(1).dropped, 0u);
    EXPECT_EQ(0u, sim::GetCounters(0).dropped);
    sim::Reset(sim::MachineConfig());
}

TEST(StandInConfig, EnvironmentAndFile)
{
    TempDir folder;
    WriteFile(folder / "machine.conf",
              "# two grabbers\nDEVICES = 2\nLINE_RATE=44100\nWIDTH=1024\nFAIL_EVERY=9\nDROP_EVERY_1=3\nSTART_LATE_0=4\n");
    ScopedEnv file("SCANNER_MV_CONFIG", (folder / "machine.conf").c_str());
    // The environment wins over the file, so the width is 2048 and not the file's 1024.
    ScopedEnv width("SCANNER_MV_WIDTH", "2048");
    ScopedEnv open("SCANNER_MV_OPEN_FAILS", "1");
    ScopedEnv late("SCANNER_MV_START_LATE_1", "2");
    const sim::MachineConfig config = sim::ConfigFromEnvironment();
    // The number at the end of a key is the device index, and a device without a key gets 0.
    EXPECT_EQ((std::vector<int>{0, 3}), config.dropEvery);
    // The two sources are merged entry by entry: 4 for device 0 comes from the file, 2 for device
    // 1 from the environment.
    EXPECT_EQ((std::vector<int>{4, 2}), config.startLate);
    EXPECT_EQ(2, config.devices);
    EXPECT_EQ(44100.0, config.lineRate);
    EXPECT_EQ(2048, config.width);
    // Neither source sets this, so it shows that a partial configuration keeps the other defaults.
    EXPECT_EQ(32, config.blockLines);
    EXPECT_EQ(9, config.failEvery);
    EXPECT_TRUE(config.openFails);
    EXPECT_FALSE(config.loadResultForced);
}

TEST(StandInConfig, DefaultsAreOneGrabberAtFullRate)
{
    ScopedEnv file("SCANNER_MV_CONFIG", nullptr);
    const sim::MachineConfig config = sim::ConfigFromEnvironment();
    EXPECT_EQ(1, config.devices);
    EXPECT_EQ(22050.0, config.lineRate);
    EXPECT_EQ(7296, config.width);
    EXPECT_EQ(32, config.blockLines);
    EXPECT_EQ(0, config.syncPeriod);
}

// The file's keys are written without the environment's prefix; a key the stand-in does not know
// changes nothing, and says so rather than being ignored without a word.
TEST(StandInConfig, FileKeyItDoesNotKnowIsNamed)
{
    TempDir folder;
    const std::string path = folder / "machine.conf";
    WriteFile(path, "SCANNER_MV_WIDTH=1024\nWIDTH=512\nDROP_EVERY_1=3\n");
    ScopedEnv file("SCANNER_MV_CONFIG", path.c_str());
    ScopedEnv width("SCANNER_MV_WIDTH", nullptr);
    // Capturing has to begin before the configuration is read, because the message is written
    // during that call.
    testing::internal::CaptureStderr();
    const sim::MachineConfig config = sim::ConfigFromEnvironment();
    const std::string said = testing::internal::GetCapturedStderr();
    // The prefixed key's 1024 is not taken, and reading goes on to the next line, which sets 512.
    EXPECT_EQ(512, config.width);
    EXPECT_EQ("SCANNER_MV_CONFIG " + path +
                  ": unknown key \"SCANNER_MV_WIDTH\" ignored (the keys are DEVICES, LINE_RATE, WIDTH, ... "
                  "without the SCANNER_MV_ prefix)\n",
              said);
}

}  // namespace
