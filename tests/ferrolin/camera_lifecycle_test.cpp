// The camera's open, close, buffers and failures: messages, devices, threads and the log.
#include "camera_fixture.h"

#include <unistd.h>

#include <fstream>

#include <boost/lexical_cast.hpp>

#include "IScanner01.h"
#include "LargeBuffer.h"
#include "process_memory.h"
#include "qvapi/exception.h"

namespace mv = mvIMPACT::acquire;

namespace {

TEST_F(CameraTest, StartCaptureNeedsAnOpenIdleCamera)
{
    EXPECT_TRUE(IsCameraError(ThrownText([&] { m_camera->StartCapture(false, 10, nullptr); }),
                              "device not open"));
    OpenCamera();
    ASSERT_EQ(0, m_camera->StartCapture(false, 10, nullptr));
    EXPECT_TRUE(IsCameraError(ThrownText([&] { m_camera->StartCapture(false, 10, nullptr); }),
                              "scan in progress / scan error"));
    EXPECT_EQ(CameraCapturing, m_camera->GetState());
    EXPECT_EQ(0, m_camera->AbortCapture());
    EXPECT_EQ(-1, m_camera->AbortCapture());
    m_camera->Close();
    EXPECT_TRUE(IsCameraError(ThrownText([&] { m_camera->StartCapture(false, 10, nullptr); }),
                              "device not open"));
}

// What the capture start refuses, the check ahead of it (run before a scan's stage moves) refuses
// alike; a raster that cannot be had is named with its lines and bytes, and leaves the camera idle.
TEST_F(CameraTest, TheCheckAheadOfTheStartRefusesWhatTheStartWould)
{
    EXPECT_TRUE(IsCameraError(ThrownText([&] { m_camera->CheckCapture(10); }), "device not open"));
    OpenCamera();
    EXPECT_EQ(ThrownText([&] { m_camera->CheckCapture(10); }), "(nothing thrown)");
    std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
    int mode = 0;
    // With "always", every mapping succeeds and only touching its pages would fail; AddressSanitizer's
    // heap, which serves the buffers in its builds, reports an impossible size instead of failing it.
    const bool sanitizerHeap = !LargeBuffer::UsesHugePages(LargeBuffer::HugePageSize());
    if ((overcommit >> mode) && mode != 1 && !sanitizerHeap) {
        // 2 * 10^9 lines of 900 bytes: 1.8 TB.
        const std::string tooLarge = "not enough memory for a raster of 2000000000 lines (1800000000000 bytes)";
        EXPECT_EQ(ThrownText([&] { m_camera->CheckCapture(2000000000); }), tooLarge);
        EXPECT_EQ(ThrownText([&] { m_camera->StartCapture(false, 2000000000, nullptr); }), tooLarge);
        EXPECT_EQ(CameraIdle, m_camera->GetState());
    }
    ASSERT_EQ(0, m_camera->StartCapture(false, 10, nullptr));
    EXPECT_TRUE(IsCameraError(ThrownText([&] { m_camera->CheckCapture(10); }), "scan in progress / scan error"));
    EXPECT_EQ(0, m_camera->AbortCapture());
}

TEST_F(CameraTest, OpenFailures)
{
    // The library's own exceptions pass unchanged; so does the host API's.
    sim::SetThrowHook(sim::Operation::CreateDeviceManager, [](int) { throw qvapi::Exception("no licence"); });
    try {
        m_camera->Open(m_configuration);
        FAIL() << "Open passed a failing device manager";
    } catch (const qvapi::Exception& error) {
        EXPECT_STREQ("no licence", error.what());
    }
    sim::SetThrowHook(sim::Operation::CreateDeviceManager, nullptr);

    sim::SetDeviceCount(0);
    EXPECT_TRUE(IsCameraError(ThrownText([&] { m_camera->Open(m_configuration); }),
                              "No capture device available."));
    sim::SetDeviceCount(1);
    sim::SetDeviceMissing(0, true);
    EXPECT_TRUE(IsCameraError(ThrownText([&] { m_camera->Open(m_configuration); }),
                              "Capture device not accessible."));
    sim::SetDeviceMissing(0, false);

    sim::SetOpenFails(0, true);
    EXPECT_THROW(m_camera->Open(m_configuration), mv::ImpactAcquireException);
    sim::SetOpenFails(0, false);
    OpenCamera();
}

TEST_F(CameraTest, SettingFileIsLoadedFromBesideTheModule)
{
    OpenCamera();
    const auto calls = sim::LoadSettingCalls(0);
    ASSERT_EQ(1u, calls.size());
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const std::string exe = self;
    EXPECT_EQ(exe.substr(0, exe.rfind('/')) + "/LineScanBuffered.xml", calls[0].path);
    EXPECT_EQ(0x1000, calls[0].storageFlags);
    EXPECT_EQ(1, calls[0].scope);
}

TEST_F(CameraTest, FailedOpenDropsTheDevice)
{
    sim::SetLoadSettingResult(0, true, mv::DEV_SETTING_NOT_FOUND);
    const std::string text = ThrownText([&] { m_camera->Open(m_configuration); });
    // The message names the file that the grabber was given.
    ASSERT_FALSE(sim::LoadSettingCalls(0).empty());
    EXPECT_TRUE(IsCameraError(text, "LoadSetting (MV) failed: " + std::to_string(mv::DEV_SETTING_NOT_FOUND) +
                                        " (grabber setting file " + sim::LoadSettingCalls(0).back().path + ")"))
        << text;
    EXPECT_FALSE(sim::GetCounters(0).open);
    // A capture on it is refused instead of waiting for a thread that does not run.
    EXPECT_TRUE(IsCameraError(ThrownText([&] { m_camera->StartCapture(false, 10, nullptr); }),
                              "device not open"));
    // A reopen that fails stops the running thread and drops the device as well.
    sim::SetLoadSettingResult(0, true, 0);
    OpenCamera();
    sim::SetLoadSettingResult(0, true, -1);
    EXPECT_THROW(m_camera->Open(m_configuration), IScannerBase::Exception);
    EXPECT_FALSE(sim::GetCounters(0).open);
    EXPECT_NE(std::string::npos, Log().find(">>terminated!\n"));
    m_camera->Close();
}

TEST_F(CameraTest, MalformedThresholdOnReopenDropsTheDevice)
{
    OpenCamera();
    m_configuration.SetValue("sync_threshold", "1e3");
    EXPECT_THROW(m_camera->Open(m_configuration), boost::bad_lexical_cast);
    EXPECT_FALSE(sim::GetCounters(0).open);
    EXPECT_NE(std::string::npos, Log().find(">>terminated!\n"));
    // Refused, instead of a capture that no thread would ever finish.
    EXPECT_TRUE(IsCameraError(ThrownText([&] { m_camera->StartCapture(false, 10, nullptr); }),
                              "device not open"));
}

TEST_F(CameraTest, EveryOpenAndCloseJoinsTheThreadBeforeTheNext)
{
    for (int i = 0; i < 3; ++i)
        OpenCamera();
    m_camera->Close();
    m_camera->Close();
    OpenCamera();
    m_camera.reset();
    const std::string log = Log();
    size_t terminated = 0;
    for (size_t at = log.find(">>terminated!\n"); at != std::string::npos; at = log.find(">>terminated!\n", at + 1))
        terminated += 1;
    EXPECT_EQ(4u, terminated);
    EXPECT_EQ(4, sim::GetCounters(0).opens);
    EXPECT_EQ(4, sim::GetCounters(0).closes);
}

TEST_F(CameraTest, ReopenKeepsTheManagerAndLeavesTheErrorState)
{
    OpenCamera();
    ASSERT_EQ(0, m_camera->StartCapture(false, 100, nullptr));
    const auto failed = Lines(0, kBlockLines);
    for (int i = 0; i < 11; ++i)
        Push(failed, kBlockLines, mv::rrError);
    ASSERT_EQ(CameraError, m_camera->GetState());
    OpenCamera();
    EXPECT_EQ(CameraIdle, m_camera->GetState());
    const sim::Counters counters = sim::GetCounters(0);
    EXPECT_EQ(2, counters.opens);
    EXPECT_EQ(1, counters.closes);
    EXPECT_TRUE(counters.open);
}

TEST_F(CameraTest, NoDataLogsTheTimeOutAndAbortReturnsToIdle)
{
    OpenCamera();
    ASSERT_EQ(0, m_camera->StartCapture(false, 100, nullptr));
    const std::string expected = "imageRequestWaitFor failed (" + std::to_string(mv::DEV_WAIT_FOR_REQUEST_FAILED) +
                                 ", " + mv::ErrorCodeToString(mv::DEV_WAIT_FOR_REQUEST_FAILED) +
                                 "), timeout value too small?\n";
    ASSERT_TRUE(WaitUntil([&] { return Log().find(expected) != std::string::npos; }, 5));
    EXPECT_EQ(CameraCapturing, m_camera->GetState());
    EXPECT_EQ(0, m_camera->AbortCapture());
    EXPECT_EQ(CameraIdle, m_camera->GetState());
    EXPECT_EQ(0.0, m_camera->GetProgress());
}

TEST_F(CameraTest, CloseDrainsTheRequestsAndEndsTheThreadPromptly)
{
    OpenCamera();
    PushLines(0, kBlockLines);
    const int requests = sim::GetCounters(0).requestCount;
    const auto begin = std::chrono::steady_clock::now();
    m_camera->Close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The thread ends within the request wait it is in (500 ms) and the teardown; the margin holds under
    // ThreadSanitizer on a loaded machine and still stays below a second wait.
    EXPECT_LT(seconds, 0.5 + 0.3);
    const std::string log = Log();
    const size_t terminated = log.rfind(">>terminated!\n");
    ASSERT_NE(std::string::npos, terminated);
    EXPECT_EQ(log.size(), terminated + std::string(">>terminated!\n").size());
    int drained = 0;
    for (size_t at = log.find("Request "); at != std::string::npos; at = log.find("Request ", at + 1)) {
        EXPECT_LT(at, terminated);
        EXPECT_NE(std::string::npos, log.find(" did return with status Aborted\n", at));
        drained += 1;
    }
    EXPECT_EQ(requests - 1, drained);
    const sim::Counters counters = sim::GetCounters(0);
    EXPECT_FALSE(counters.open);
    EXPECT_EQ(static_cast<uint64_t>(requests), counters.unlocks);  // the held request and the drained ones
    const raster_descriptor_t raster = m_camera->GetRasterDescriptor();
    EXPECT_EQ(nullptr, raster.data);
    m_camera->Close();  // a second Close does nothing
}

TEST_F(CameraTest, CloseKeepsTheLastGeometryAndFreesTheBuffer)
{
    OpenCamera();
    ASSERT_EQ(0, m_camera->StartCapture(false, 20, nullptr));
    m_camera->Close();
    const raster_descriptor_t raster = m_camera->GetRasterDescriptor();
    EXPECT_EQ(kWidth, raster.width);
    EXPECT_EQ(20, raster.height);
    EXPECT_EQ(nullptr, raster.data);
    EXPECT_EQ(CameraCapturing, m_camera->GetState());  // Close changes no state
}

TEST_F(CameraTest, BufferReuse)
{
    OpenCamera();
    ASSERT_EQ(0, m_camera->StartCapture(false, 64, nullptr));
    unsigned char* first = m_camera->GetRasterDescriptor().data;
    ASSERT_EQ(0, m_camera->AbortCapture());
    ASSERT_EQ(0, m_camera->StartCapture(false, 64, nullptr));
    EXPECT_EQ(first, m_camera->GetRasterDescriptor().data);  // equal sizes: nothing allocated
    ASSERT_EQ(0, m_camera->AbortCapture());
    ASSERT_EQ(0, m_camera->StartCapture(false, 6400, nullptr));  // the old buffer is freed (LeakSanitizer)
    const raster_descriptor_t large = m_camera->GetRasterDescriptor();
    EXPECT_EQ(6400, large.height);
    // 5.8 MB: the raster is mapped for huge pages, so the copy's first writes fault once per huge page.
    const std::size_t bytes = std::size_t(6400) * kWidth * 3;
    if (LargeBuffer::UsesHugePages(bytes) && TransparentHugePagesOffered()) {
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(large.data) % LargeBuffer::HugePageSize());
        EXPECT_EQ("1", SmapsField(large.data, "THPeligible:"));
    }
    ASSERT_EQ(0, m_camera->AbortCapture());
}

// A raster prepared ahead of its capture (as the scan does while the stage moves to the start) is in
// memory when the capture starts; an unprepared new raster is not touched by the start: its pages
// come in with the copy. Until the capture starts, the host still sees the last raster.
TEST_F(CameraTest, PreparedRasterIsInMemoryWhenTheCaptureStarts)
{
    const int lines = 6000;  // 5.4 MB
    const std::size_t bytes = std::size_t(lines) * kWidth * 3;
    OpenCamera();
    ASSERT_EQ(0, m_camera->StartCapture(false, 40, nullptr));
    ASSERT_EQ(0, m_camera->AbortCapture());
    const raster_descriptor_t last = m_camera->GetRasterDescriptor();

    m_camera->PrepareCapture(lines, nullptr);
    const raster_descriptor_t meanwhile = m_camera->GetRasterDescriptor();
    EXPECT_EQ(0, std::memcmp(&last, &meanwhile, sizeof last));
    ASSERT_EQ(0, m_camera->StartCapture(false, lines, nullptr));
    const raster_descriptor_t prepared = m_camera->GetRasterDescriptor();
    EXPECT_EQ(lines, prepared.height);
    EXPECT_EQ(1.0, ResidentShare(prepared.data, bytes));
    ASSERT_EQ(0, m_camera->AbortCapture());

    // A preparation that is stopped keeps nothing; neither does one for another line count.
    m_camera->PrepareCapture(lines + 1, [] { return true; });
    m_camera->PrepareCapture(lines + 3, nullptr);
    ASSERT_EQ(0, m_camera->StartCapture(false, lines + 2, nullptr));
    const raster_descriptor_t unprepared = m_camera->GetRasterDescriptor();
    EXPECT_EQ(lines + 2, unprepared.height);
    EXPECT_LT(ResidentShare(unprepared.data, bytes), 0.5);
    const std::vector<unsigned char> block = Lines(0, kBlockLines);
    Push(block, kBlockLines);
    EXPECT_EQ(0, std::memcmp(unprepared.data, block.data(), block.size()));
    ASSERT_EQ(0, m_camera->AbortCapture());
}

TEST_F(CameraTest, ReusedBufferTakesTheNewGeometry)
{
    // 300 x 100 and 600 x 50 need the same bytes: the buffer is kept, the geometry is not.
    OpenCamera();
    ASSERT_EQ(0, m_camera->StartCapture(false, 100, nullptr));
    unsigned char* buffer = m_camera->GetRasterDescriptor().data;
    ASSERT_EQ(0, m_camera->AbortCapture());
    sim::CameraTable table = sim::GetCameraTable(0);
    for (auto& description : table.descriptions)
        description.width = 2 * kWidth;
    sim::SetCameraTable(0, table);
    OpenCamera();
    ASSERT_EQ(0, m_camera->StartCapture(false, 50, nullptr));
    const raster_descriptor_t raster = m_camera->GetRasterDescriptor();
    EXPECT_EQ(buffer, raster.data);
    EXPECT_EQ(2 * kWidth, raster.width);
    EXPECT_EQ(50, raster.height);
    EXPECT_EQ(2 * kWidth * 24, raster.bitsPerLine);
}

TEST_F(CameraTest, ImageSizeFromTheActiveCameraDescription)
{
    OpenCamera();
    struct Case {
        const char* name;
        bool typeValid;
        int typeValue;
        std::vector<std::pair<std::string, int>> dictionary;
        std::vector<sim::CameraDescriptionEntry> descriptions;
        bool throws;
        int width;
        int height;
    };
    const std::vector<Case> cases = {
        {"selected", true, 1, {{"A", 0}, {"B", 1}}, {{"A", 10, 1}, {"B", 640, 16}}, false, 640, 16},
        {"entries without a description are skipped", true, 2, {{"X", 2}, {"B", 2}}, {{"B", 320, 8}}, false, 320, 8},
        {"the last match wins", true, 2, {{"A", 2}, {"B", 2}}, {{"A", 10, 1}, {"B", 320, 8}}, false, 320, 8},
        {"no match", true, 5, {{"A", 0}}, {{"A", 10, 1}}, false, -1, -1},
        {"type not valid", false, 1, {{"A", 1}}, {{"A", 10, 1}}, false, -1, -1},
        {"library fails", true, 1, {{"A", 1}}, {{"A", 10, 1}}, true, 7296, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::CameraTable table;
        table.typeValid = c.typeValid;
        table.typeValue = c.typeValue;
        table.typeDictionary = c.dictionary;
        table.descriptions = c.descriptions;
        sim::SetCameraTable(0, table);
        if (c.throws)
            sim::SetThrowHook(sim::Operation::DescriptionLookup,
                              [](int) { throw mv::ImpactAcquireException(mv::DEV_INVALID_PARAMETER, "broken"); });
        const libutil::vector2t_t<int> size = m_camera->GetImageSize();
        EXPECT_EQ(c.width, size.x);
        EXPECT_EQ(c.height, size.y);
        sim::SetThrowHook(sim::Operation::DescriptionLookup, nullptr);
    }
}

TEST_F(CameraTest, UnknownImageWidthRefusesTheCapture)
{
    OpenCamera();
    sim::CameraTable table = sim::GetCameraTable(0);
    table.typeValue = 99;  // selects no description: width -1
    sim::SetCameraTable(0, table);
    EXPECT_TRUE(IsCameraError(ThrownText([&] { m_camera->StartCapture(false, 10, nullptr); }),
                              "no usable camera description (image width -1)"));
    EXPECT_EQ(CameraIdle, m_camera->GetState());
    EXPECT_EQ(nullptr, m_camera->GetRasterDescriptor().data);
}

TEST_F(CameraTest, LibraryExceptionsInsideTheThreadCountAsFailedRequests)
{
    OpenCamera();
    StateRecorder recorder;
    ASSERT_EQ(0, m_camera->StartCapture(false, 100, recorder.Observer()));
    sim::SetThrowHook(sim::Operation::ReadResult, [](int) { throw qvapi::Exception("result unreadable"); });
    const auto bytes = Lines(0, kBlockLines);
    for (int i = 0; i < 10; ++i)
        Push(bytes, kBlockLines);
    EXPECT_EQ(CameraCapturing, m_camera->GetState());
    Push(bytes, kBlockLines);
    EXPECT_EQ(CameraError, m_camera->GetState());
    EXPECT_EQ(std::vector<int>{CameraError}, recorder.Get());
    EXPECT_NE(std::string::npos, Log().find("Error: result unreadable\n"));
    sim::SetThrowHook(sim::Operation::ReadResult, nullptr);
    m_camera->Close();
    EXPECT_EQ(0, sim::GetCounters(0).locked);
}

TEST_F(CameraTest, ThreadThatCannotSetUpLeavesTheCameraInErrorAndStillJoins)
{
    sim::SetThrowHook(sim::Operation::WriteRequestCount,
                      [](int) { throw mv::ImpactAcquireException(mv::DEV_INVALID_PARAMETER, "busy"); });
    m_camera->Open(m_configuration);
    ASSERT_TRUE(WaitUntil([&] { return m_camera->GetState() == CameraError; }));
    EXPECT_THROW(m_camera->StartCapture(false, 10, nullptr), IScannerBase::Exception);
    sim::SetThrowHook(sim::Operation::WriteRequestCount, nullptr);
    m_camera->Close();
    EXPECT_NE(std::string::npos, Log().find(">>terminated!\n"));
}

TEST_F(CameraTest, DestroyingAnOpenCameraJoinsItsThread)
{
    OpenCamera();
    ASSERT_EQ(0, m_camera->StartCapture(false, 100, nullptr));
    m_camera.reset();
    EXPECT_FALSE(sim::GetCounters(0).open);
    EXPECT_NE(std::string::npos, Log().find(">>terminated!\n"));
}

TEST_F(CameraTest, DescriptorCopiesDoNotRaceWithCaptureStarts)
{
    // Under ThreadSanitizer an unlocked copy is reported; here every copy must be whole.
    OpenCamera();
    std::atomic<bool> stop{false};
    std::thread host([&] {
        while (!stop) {
            const raster_descriptor_t raster = m_camera->GetRasterDescriptor();
            if (raster.data) {
                EXPECT_EQ(raster.width * 24, raster.bitsPerLine);
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(0, m_camera->StartCapture(false, 10 + i % 7, nullptr));
        ASSERT_EQ(0, m_camera->AbortCapture());
    }
    stop = true;
    host.join();
}

}  // namespace
