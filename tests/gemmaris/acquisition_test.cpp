// Gemmaris's acquisition thread: completion and progress, unusable pairs, library failures, the sync
// marker, and the teardown of both request queues. Pairing by frame number: frame_pairing_test.cpp.
#include <stdexcept>

#include "dual_camera_fixture.h"

namespace mv = mvIMPACT::acquire;

namespace {

TEST_F(DualCameraTest, ProgressStaysWithinRangeAndCompletes)
{
    OpenCamera();
    // Two output lines: half way after the first, complete after the second; later pairs are dropped.
    StateRecorder recorder;
    StartCapture(1, 2, false, recorder.Observer());
    EXPECT_EQ(0.0, m_camera->GetProgress());
    PushLines({Flat(10)}, {Flat(20)});
    EXPECT_EQ(50.0, m_camera->GetProgress());
    EXPECT_EQ(CameraCapturing, m_camera->GetState());
    PushLines({Flat(30)}, {Flat(40)});
    EXPECT_EQ(CameraIdle, m_camera->GetState());
    EXPECT_EQ(100.0, m_camera->GetProgress());
    EXPECT_EQ(std::vector<int>{CameraIdle}, recorder.Get());
    PushLines({Flat(50)}, {Flat(60)});
    EXPECT_EQ(100.0, m_camera->GetProgress());
    EXPECT_EQ(ExpectedLine(1, 1), OutputLine(1));

    // One output line of two camera lines: no divisor of zero while it is open.
    StartCapture(2, 1);
    PushLines({Flat(1)}, {Flat(2)});
    EXPECT_EQ(CameraCapturing, m_camera->GetState());
    EXPECT_EQ(0.0, m_camera->GetProgress());
    PushLines({Flat(3)}, {Flat(4)});
    EXPECT_EQ(CameraIdle, m_camera->GetState());
    EXPECT_EQ(100.0, m_camera->GetProgress());

    // One output line from a block of four: 100 exactly, never beyond.
    m_left.clear();
    m_right.clear();
    StartCapture(1, 1);
    PushLines({Flat(1), Flat(2), Flat(3), Flat(4)}, {Flat(5), Flat(6), Flat(7), Flat(8)});
    EXPECT_EQ(CameraIdle, m_camera->GetState());
    EXPECT_EQ(100.0, m_camera->GetProgress());
    EXPECT_EQ(ExpectedLine(0, 1), OutputLine(0));
}

TEST_F(DualCameraTest, ElevenUnusablePairsInARowEndTheCapture)
{
    OpenCamera();
    StateRecorder recorder;
    StartCapture(1, 100, false, recorder.Observer());
    const std::vector<unsigned char> bytes = Join({Flat(7), Flat(7), Flat(7), Flat(7)});
    sim::Block good = MakeBlock(bytes, kWidth, 4, kSamples);
    sim::Block failed = good;
    failed.result = mv::rrError;
    for (int i = 0; i < 10; ++i)
        PushPair(good, failed);
    // A usable pair starts the count again.
    PushPair(good, good);
    for (int i = 0; i < 10; ++i)
        PushPair(failed, good);
    EXPECT_EQ(CameraCapturing, m_camera->GetState());
    EXPECT_TRUE(recorder.Get().empty());
    PushPair(failed, failed);
    EXPECT_EQ(CameraError, m_camera->GetState());
    EXPECT_EQ(0.0, m_camera->GetProgress());
    EXPECT_EQ(std::vector<int>{CameraError}, recorder.Get());
    // What failed is told to the scan.
    EXPECT_EQ("the frame grabbers gave 11 unusable pairs of blocks in a row (the last: grabber 1: request result "
              "Error, grabber 2: request result Error)",
              m_camera->CaptureShortfall());
    EXPECT_EQ(-1, m_camera->AbortCapture());
    EXPECT_EQ("scan in progress / scan error",
              ThrownText([&] { m_camera->StartCapture(false, 1000, {}); }));
    // Only Open leaves the error.
    OpenCamera();
    EXPECT_EQ(CameraIdle, m_camera->GetState());
}

// Blocks that differ from each other or do not fit the output line would be read or written out of
// bounds: each such pair counts as unusable and merges nothing.
TEST_F(DualCameraTest, PairsThatDoNotFitAreUnusable)
{
    OpenCamera();
    StartCapture(1, 100);
    const std::vector<unsigned char> bytes(size_t(kSamples + 9) * 4, 200);
    const sim::Block good = MakeBlock(bytes, kWidth, 4, kSamples);
    struct Case {
        const char* name;
        sim::Block block1, block2;
    };
    std::vector<Case> cases;
    sim::Block narrower = good;
    narrower.width = kWidth - 1;
    narrower.linePitch = (kWidth - 1) * 3;
    cases.push_back({"grabber 2 narrower", good, narrower});
    sim::Block shorter = good;
    shorter.height = 3;
    cases.push_back({"grabber 2 fewer lines", good, shorter});
    sim::Block fourBytes = good;
    fourBytes.pixelPitch = 4;
    cases.push_back({"four bytes a pixel", fourBytes, fourBytes});
    sim::Block shortPitch = good;
    shortPitch.linePitch = kSamples - 30;
    shortPitch.size = size_t(kSamples - 30) * 4;
    cases.push_back({"line pitch shorter than the line", shortPitch, shortPitch});
    sim::Block wider = good;
    wider.width = kWidth + 3;
    wider.linePitch = (kWidth + 3) * 3;
    wider.size = size_t(kWidth + 3) * 3 * 4;
    cases.push_back({"both lines together wider than the output line", wider, wider});
    // Each kind twice, then one failed request: eleven in a row. Had any kind been merged, it would
    // have started the count again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PushPair(c.block1, c.block2);
        PushPair(c.block1, c.block2);
        EXPECT_EQ(CameraCapturing, m_camera->GetState());
        EXPECT_EQ(0.0, m_camera->GetProgress());
    }
    sim::Block failed = good;
    failed.result = mv::rrFrameIncomplete;
    PushPair(failed, good);
    EXPECT_EQ(CameraError, m_camera->GetState());
}

// Both pools hold the same time of lines: at the default line rate (22,050 lines/s, the settings'),
// 20 ms of these 4-line blocks besides the request held and one waiting for its partner.
TEST_F(DualCameraTest, BothGrabbersGetTheirRequestCount)
{
    OpenCamera();
    const int requests = sim::GetCounters(0).requestCount;
    EXPECT_EQ(requests, sim::GetCounters(1).requestCount);
    EXPECT_EQ(113, requests);  // 110.25 blocks in 20 ms
}

// Stopped while a pair is held: the pair goes back, both queues are reset and drained, and nothing is
// left locked or queued when the grabbers close.
TEST_F(DualCameraTest, CloseWhileAPairIsHeldLeavesTheQueuesEmpty)
{
    OpenCamera();
    StartCapture(1, 100);
    PushLines({Flat(1)}, {Flat(2)});
    ASSERT_EQ(1, sim::GetCounters(0).locked);
    ASSERT_EQ(1, sim::GetCounters(1).locked);
    std::mutex mutex;
    std::vector<sim::Counters> atClose;
    sim::SetThrowHook(sim::Operation::DeviceClose, [&](int device) {
        std::lock_guard<std::mutex> lock(mutex);
        if (device >= 0)
            atClose.push_back(sim::GetCounters(device));
    });
    m_camera->Close();
    sim::SetThrowHook(sim::Operation::DeviceClose, {});
    ASSERT_EQ(2u, atClose.size());
    for (const sim::Counters& c : atClose) {
        EXPECT_EQ(0, c.locked);
        EXPECT_EQ(0, c.queued);
        EXPECT_EQ(0, c.finished);
        EXPECT_EQ(1, c.resets);
    }
}

// A set-up that the library fails ends the thread by itself: the camera reports an error until the
// next Open, and that Open joins the ended thread instead of ending the process.
TEST_F(DualCameraTest, FailedSetUpGivesAnErrorUntilTheNextOpen)
{
    sim::SetThrowHook(sim::Operation::WriteRequestCount, [](int) { throw std::runtime_error("no pool"); });
    m_camera->Open();
    ASSERT_TRUE(WaitUntil([&] { return m_camera->GetState() == CameraError; }));
    EXPECT_EQ("scan in progress / scan error",
              ThrownText([&] { m_camera->StartCapture(false, 1000, {}); }));
    sim::SetThrowHook(sim::Operation::WriteRequestCount, {});
    OpenCamera();
    EXPECT_EQ(CameraIdle, m_camera->GetState());
    StartCapture(1, 1);
    PushLines({Flat(9)}, {Flat(9)});
    EXPECT_EQ(CameraIdle, m_camera->GetState());
}

// A library exception inside the loop costs its pair only: it counts as unusable, and enough of them
// end the capture in an error instead of leaving it capturing for ever.
TEST_F(DualCameraTest, LibraryExceptionsInTheLoopCountAsUnusablePairs)
{
    OpenCamera();
    StartCapture(1, 100);
    sim::SetThrowHook(sim::Operation::ReadResult, [](int device) {
        if (device == 1)
            throw mv::ImpactAcquireException(mv::DEV_PROPERTY_NOT_READABLE, "not readable");
    });
    for (int i = 0; i < 10; ++i)
        PushLines({Flat(1)}, {Flat(1)});
    EXPECT_EQ(CameraCapturing, m_camera->GetState());
    PushLines({Flat(1)}, {Flat(1)});
    EXPECT_EQ(CameraError, m_camera->GetState());
    sim::SetThrowHook(sim::Operation::ReadResult, {});
}

// With soft sync the capture waits for the marker in grabber 1's lines and starts with the next pair.
TEST_F(DualCameraTest, SyncMarkerOnGrabberOneStartsTheCapture)
{
    OpenCamera();
    StateRecorder recorder;
    StartCapture(1, 2, true, recorder.Observer());
    EXPECT_EQ(CameraWaitingForSync, m_camera->GetState());
    Line marker(kSamples);
    sim::ChartLine(0, kWidth, 1, 1, marker.data());
    PushLines({Chart(5, 0)}, {Chart(5, 1)});
    // A marker in grabber 2's lines alone does not count.
    PushLines({Chart(6, 0)}, {marker});
    EXPECT_EQ(CameraWaitingForSync, m_camera->GetState());
    EXPECT_EQ(0.0, m_camera->GetProgress());
    PushLines({marker}, {marker});
    EXPECT_EQ(CameraCapturing, m_camera->GetState());
    const size_t first = m_left.size();
    PushLines({Chart(7, 0), Chart(8, 0)}, {Chart(7, 1), Chart(8, 1)});
    EXPECT_EQ(CameraIdle, m_camera->GetState());
    EXPECT_EQ((std::vector<int>{CameraCapturing, CameraIdle}), recorder.Get());
    EXPECT_EQ(ExpectedLine(0, 1, first), OutputLine(0));
    EXPECT_EQ(ExpectedLine(1, 1, first), OutputLine(1));
}

}  // namespace
