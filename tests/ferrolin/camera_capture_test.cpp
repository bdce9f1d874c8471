// The camera's captures through the simulated grabber: copy, completion, progress, sync, errors.
#include "camera_fixture.h"

#include "IScanner01.h"

namespace {

// Raster line i must hold source line first + i.
void ExpectRasterLines(const raster_descriptor_t& raster, uint32_t first, int lines)
{
    std::vector<unsigned char> expected(static_cast<size_t>(raster.width) * 3);
    for (int i = 0; i < lines; ++i) {
        sim::ChartLine(first + i, raster.width, 0, 0, expected.data());
        ASSERT_EQ(0, std::memcmp(get_sl_pointer(raster, i), expected.data(), expected.size())) << "line " << i;
    }
}

TEST_F(CameraTest, CaptureWithoutSyncCopiesEveryLine)
{
    // 96 lines fill the raster exactly with the twelfth block; 100 leave a part block; 0 lines
    // complete on the first block.
    for (const int lineCount : {96, 100, 5, 0}) {
        SCOPED_TRACE(lineCount);
        OpenCamera();
        const double dpi[2] = {100.0, 350.0};
        m_camera->SetResolution(dpi);
        StateRecorder recorder;
        ASSERT_EQ(0, m_camera->StartCapture(false, lineCount, recorder.Observer()));
        EXPECT_EQ(CameraCapturing, m_camera->GetState());
        EXPECT_EQ(0.0, m_camera->GetProgress());
        uint32_t next = 1000;
        std::vector<double> progress;
        while (m_camera->GetState() == CameraCapturing) {
            PushLines(next, kBlockLines);
            next += kBlockLines;
            progress.push_back(m_camera->GetProgress());
            ASSERT_LT(next, 2000u);
        }
        EXPECT_EQ(CameraIdle, m_camera->GetState());
        EXPECT_EQ(100.0, m_camera->GetProgress());
        EXPECT_EQ(std::vector<int>{CameraIdle}, recorder.Get());
        const int blocks = lineCount == 0 ? 1 : (lineCount + kBlockLines - 1) / kBlockLines;
        ASSERT_EQ(static_cast<size_t>(blocks), progress.size());
        for (int k = 0; k + 1 < blocks; ++k)
            EXPECT_DOUBLE_EQ(k * kBlockLines * 100.0 / lineCount, progress[k]) << "after block " << k;
        const raster_descriptor_t raster = m_camera->GetRasterDescriptor();
        EXPECT_EQ(kWidth, raster.width);
        EXPECT_EQ(lineCount, raster.height);
        EXPECT_EQ(100.0, raster.xResolution);
        EXPECT_EQ(350.0, raster.yResolution);
        EXPECT_EQ(3, raster.channels);
        ExpectRasterLines(raster, 1000, lineCount);
        EXPECT_NE(std::string::npos, Log().find(">>idle\n"));
        EXPECT_EQ(0u, sim::GetCounters(0).overruns);
        // Blocks after completion are discarded.
        PushLines(next, kBlockLines);
        EXPECT_EQ(CameraIdle, m_camera->GetState());
        m_camera->Close();
    }
}

TEST_F(CameraTest, BlockLaidOutUnlikeTheRasterIsCopiedLineByLine)
{
    // Wider pitch than the raster line, and a narrower line pitch than the raster's: each raster
    // line gets at most its own size, and nothing is written past the raster.
    struct Case {
        int width;
        int pitch;
    };
    for (const Case c : {Case{kWidth, kWidth * 3 + 100}, Case{kWidth - 10, (kWidth - 10) * 3}}) {
        SCOPED_TRACE(c.pitch);
        OpenCamera();
        ASSERT_EQ(0, m_camera->StartCapture(false, 12, nullptr));
        const int lines = 8;
        std::vector<unsigned char> bytes(static_cast<size_t>(c.pitch) * lines, 0x55);
        for (int j = 0; j < lines; ++j)
            for (int b = 0; b < c.pitch; ++b)
                bytes[static_cast<size_t>(c.pitch) * j + b] = static_cast<unsigned char>(j * 31 + b % 200);
        Push(bytes, lines, mvIMPACT::acquire::rrOK, c.width, c.pitch);
        Push(bytes, lines, mvIMPACT::acquire::rrOK, c.width, c.pitch);
        ASSERT_EQ(CameraIdle, m_camera->GetState());
        const raster_descriptor_t raster = m_camera->GetRasterDescriptor();
        const size_t lineBytes = kWidth * 3;
        const size_t copied = std::min<size_t>(lineBytes, c.pitch);
        for (int i = 0; i < 12; ++i) {
            const unsigned char* line = get_sl_pointer(raster, i);
            const unsigned char* source = &bytes[static_cast<size_t>(c.pitch) * (i % lines)];
            ASSERT_EQ(0, std::memcmp(line, source, copied)) << "line " << i;
            for (size_t b = copied; b < lineBytes; ++b)
                ASSERT_EQ(0, line[b]) << "line " << i << " byte " << b;
        }
        m_camera->Close();
    }
}

TEST_F(CameraTest, ProgressRunsByBlocksAndAbortRestartsFromLineZero)
{
    OpenCamera();
    ASSERT_EQ(0, m_camera->StartCapture(false, 40, nullptr));
    PushLines(0, kBlockLines);
    EXPECT_DOUBLE_EQ(0.0, m_camera->GetProgress());
    PushLines(8, kBlockLines);
    EXPECT_DOUBLE_EQ(20.0, m_camera->GetProgress());
    EXPECT_EQ(0, m_camera->AbortCapture());
    EXPECT_EQ(CameraIdle, m_camera->GetState());
    EXPECT_EQ(0.0, m_camera->GetProgress());
    PushLines(16, kBlockLines);  // idle: discarded
    ASSERT_EQ(0, m_camera->StartCapture(false, 40, nullptr));
    for (uint32_t first = 500; m_camera->GetState() == CameraCapturing; first += kBlockLines)
        PushLines(first, kBlockLines);
    ExpectRasterLines(m_camera->GetRasterDescriptor(), 500, 40);
}

TEST_F(CameraTest, TenFailedRequestsKeepCapturingTheEleventhIsAnError)
{
    OpenCamera();
    StateRecorder recorder;
    ASSERT_EQ(0, m_camera->StartCapture(false, 1000, recorder.Observer()));
    const auto failed = Lines(0, kBlockLines);
    // A good block in between restarts the count.
    for (int i = 0; i < 10; ++i)
        Push(failed, kBlockLines, mvIMPACT::acquire::rrError);
    PushLines(0, kBlockLines);
    for (int i = 0; i < 10; ++i)
        Push(failed, kBlockLines, mvIMPACT::acquire::rrFrameIncomplete);
    EXPECT_EQ(CameraCapturing, m_camera->GetState());
    EXPECT_TRUE(recorder.Get().empty());
    Push(failed, kBlockLines, mvIMPACT::acquire::rrError);
    EXPECT_EQ(CameraError, m_camera->GetState());
    EXPECT_EQ(0.0, m_camera->GetProgress());
    EXPECT_EQ(std::vector<int>{CameraError}, recorder.Get());
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("Error: Error\n"));
    EXPECT_NE(std::string::npos, log.find("Error: FrameIncomplete\n"));
    // What failed is told with the error, in the log and to the scan.
    const std::string failure = "the frame grabber failed 11 requests in a row (the last: request result Error)";
    EXPECT_NE(std::string::npos, log.find(">>error!\n" + failure + "\n")) << log;
    EXPECT_EQ(failure, m_camera->CaptureShortfall());
    // Only Open leaves the error state.
    EXPECT_EQ(-1, m_camera->AbortCapture());
    try {
        m_camera->StartCapture(false, 10, nullptr);
        FAIL() << "StartCapture accepted a camera in error";
    } catch (const IScannerBase::Exception& error) {
        EXPECT_TRUE(IsCameraError(error.what(), "scan in progress / scan error")) << error.what();
    }
    OpenCamera();
    EXPECT_EQ(CameraIdle, m_camera->GetState());
}

TEST_F(CameraTest, FailedRequestsWhileIdleChangeNoState)
{
    OpenCamera();
    const auto failed = Lines(0, kBlockLines);
    for (int i = 0; i < 12; ++i)
        Push(failed, kBlockLines, mvIMPACT::acquire::rrError);
    EXPECT_EQ(CameraIdle, m_camera->GetState());
    // The count is not reset by a capture start: the next failure during the capture is the 13th.
    ASSERT_EQ(0, m_camera->StartCapture(false, 100, nullptr));
    Push(failed, kBlockLines, mvIMPACT::acquire::rrError);
    EXPECT_EQ(CameraError, m_camera->GetState());
}

TEST_F(CameraTest, RequestWithoutDataCountsAsFailed)
{
    OpenCamera();
    ASSERT_EQ(0, m_camera->StartCapture(false, 100, nullptr));
    const auto bytes = Lines(0, kBlockLines);
    for (int i = 0; i < 10; ++i)
        Push(bytes, kBlockLines, mvIMPACT::acquire::rrOK, kWidth, kWidth * 3, true);
    EXPECT_EQ(CameraCapturing, m_camera->GetState());
    EXPECT_EQ(0.0, m_camera->GetProgress());
    Push(bytes, kBlockLines, mvIMPACT::acquire::rrOK, kWidth, kWidth * 3, true);
    EXPECT_EQ(CameraError, m_camera->GetState());
    EXPECT_NE(std::string::npos, Log().find("Error: the request holds no image data\n"));
    EXPECT_EQ("the frame grabber failed 11 requests in a row (the last: a request that holds no image data)",
              m_camera->CaptureShortfall());
}

// Blocks that finished before the capture started hold lines of before the start: they are handed
// back, and the raster begins with the first block delivered after the start. The frames the grabber
// lost before that block are no lines of the capture, so none is missing.
TEST_F(CameraTest, BlocksFinishedBeforeTheStartAreHandedBack)
{
    OpenCamera();
    WaitGate gate(0);
    PushLines(0, kBlockLines);  // taken while idle; the thread's next wait is held at the gate
    ASSERT_TRUE(gate.Holds());
    for (const int64_t frame : {1, 2}) {
        const auto bytes = Lines(static_cast<uint32_t>(frame) * kBlockLines, kBlockLines);
        sim::Block block = MakeBlock(bytes, kWidth, kBlockLines, kWidth * 3);
        block.frameNr = frame;
        ASSERT_TRUE(sim::PushBlock(0, block));
    }
    ASSERT_EQ(0, m_camera->StartCapture(false, 2 * kBlockLines, nullptr));
    for (const int64_t frame : {10, 11}) {
        const auto bytes = Lines(static_cast<uint32_t>(frame) * kBlockLines, kBlockLines);
        sim::Block block = MakeBlock(bytes, kWidth, kBlockLines, kWidth * 3);
        block.frameNr = frame;
        ASSERT_TRUE(sim::PushBlock(0, block));
    }
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return m_camera->GetState() != CameraCapturing; }));
    EXPECT_EQ(CameraIdle, m_camera->GetState());
    ExpectRasterLines(m_camera->GetRasterDescriptor(), 10 * kBlockLines, 2 * kBlockLines);
    EXPECT_EQ("", m_camera->CaptureShortfall());
}

}  // namespace
