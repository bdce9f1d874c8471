// Gemmaris's acquisition thread pairs the grabbers' blocks by their frame numbers: blocks one grabber
// lost, a grabber that starts late, and a block whose partner comes after a wait has timed out.
#include <string>

#include "debug_output.h"
#include "dual_camera_fixture.h"

namespace mv = mvIMPACT::acquire;

namespace {

const int kPairLines = 2;  // lines in each pushed block

// The line that tells a capture's pairing; `lost` the frames of the raster lost on grabber 1 only, on
// grabber 2 only and on both.
std::string Tally(const char* how, int64_t merged, int unpaired1, int unpaired2, std::array<int, 3> lost = {})
{
    return std::string("Gemmaris: capture ") + how + ": grabber 1 merged " + std::to_string(merged) + " blocks, " +
           std::to_string(unpaired1) + " unpaired; grabber 2 merged " + std::to_string(merged) + " blocks, " +
           std::to_string(unpaired2) + " unpaired; frames lost: " + std::to_string(lost[0]) + " on grabber 1 only, " +
           std::to_string(lost[1]) + " on grabber 2 only, " + std::to_string(lost[2]) + " on both\n";
}

class FramePairingTest : public DualCameraTest {
protected:
    // Line j of grabber `device`'s block with frame number `frame`: a value of its own for every line.
    static Line FrameLine(int device, int64_t frame, int j)
    {
        return Line(kSamples, static_cast<unsigned char>((device ? 120 : 20) + 8 * frame + j));
    }

    // Hands grabber `device` the block of frame number `frame`.
    void PushFrame(int device, int64_t frame)
    {
        std::vector<Line> lines;
        for (int j = 0; j < kPairLines; ++j)
            lines.push_back(FrameLine(device, frame, j));
        const std::vector<unsigned char> bytes = Join(lines);
        sim::Block block = MakeBlock(bytes, kWidth, kPairLines, kSamples);
        block.frameNr = frame;
        ASSERT_TRUE(sim::PushBlock(device, block));
    }

    // Both grabbers have every request back: the last merged pair locked, the rest queued.
    static bool AllRequestsBack()
    {
        for (int device : {0, 1}) {
            const sim::Counters c = sim::GetCounters(device);
            if (!AllButOneQueued(c) || c.finished != 0 || c.locked != 1)
                return false;
        }
        return true;
    }
};

// Each case hands both grabbers their blocks in one go; only blocks of equal numbers are merged, each
// at the lines its frame number gives from the capture's first pair on, and every block given up is
// counted on its grabber. A frame lost on either grabber leaves its lines zero, and is counted by the
// grabber that lost it. The output is compared with the lines each grabber sent for each frame.
TEST_F(FramePairingTest, OnlyBlocksOfTheSameFrameNumberAreMerged)
{
    struct Case {
        const char* name;
        std::vector<int64_t> frames1, frames2;
        std::vector<int64_t> layout;  // the frame of each block of the raster's lines; -1: lost, zero
        int unpaired1, unpaired2;
        std::array<int, 3> lost;  // on grabber 1 only, on grabber 2 only, on both
    };
    const std::vector<Case> cases = {
        {"in step", {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, 0, 0, {0, 0, 0}},
        // Complete with frame 2, whose lines reach the raster's end; frame 3 comes too late.
        {"grabber 2 lost a block", {0, 1, 2, 3}, {0, 2, 3}, {0, -1, 2}, 1, 0, {0, 1, 0}},
        // The capture begins with the first pair, frame 1: grabber 2's frame 0 belongs to no image.
        {"grabber 1 lost every second block", {1, 3, 5}, {0, 1, 2, 3, 4, 5}, {1, -1, 3}, 0, 2, {1, 0, 0}},
        {"grabber 2 started two blocks late", {0, 1, 2, 3}, {2, 3}, {2, 3}, 2, 0, {0, 0, 0}},
        {"both lost other blocks", {0, 2, 3, 5}, {1, 2, 4, 5}, {2, -1, -1, 5}, 2, 2, {1, 1, 0}},
        {"both lost the same block", {0, 2}, {0, 2}, {0, -1, 2}, 0, 0, {0, 0, 1}},
        // The capture is complete with frame 1; frame 2 has no partner and goes back once it is over.
        {"a block left over after the capture", {0, 1, 2}, {0, 1}, {0, 1}, 0, 0, {0, 0, 0}},
    };
    OpenCamera();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        debugoutput::Capture debug;
        m_left.clear();
        m_right.clear();
        StartCapture(1, static_cast<int>(c.layout.size()) * kPairLines);
        for (int64_t frame : c.frames1)
            PushFrame(0, frame);
        for (int64_t frame : c.frames2)
            PushFrame(1, frame);
        ASSERT_TRUE(WaitUntil([&] { return m_camera->GetState() == CameraIdle; }));
        EXPECT_EQ(100.0, m_camera->GetProgress());
        int64_t merged = 0;
        for (int64_t frame : c.layout) {
            merged += frame >= 0 ? 1 : 0;
            for (int j = 0; j < kPairLines; ++j) {
                m_left.push_back(frame >= 0 ? FrameLine(0, frame, j) : Flat(0));
                m_right.push_back(frame >= 0 ? FrameLine(1, frame, j) : Flat(0));
            }
        }
        for (int k = 0; k < static_cast<int>(m_left.size()); ++k)
            EXPECT_EQ(ExpectedLine(k, 1), OutputLine(k)) << "output line " << k;
        EXPECT_EQ(1, debug.Count(Tally("complete", merged, c.unpaired1, c.unpaired2, c.lost)))
            << (debug.Messages().empty() ? std::string("(nothing told)") : debug.Messages().back());
        // Nothing is kept: a block without a partner goes back once the capture no longer needs it.
        EXPECT_TRUE(WaitUntil(AllRequestsBack));
    }
}

// A block whose partner is late (the other grabber's wait timed out) waits, still locked, and is
// merged with that partner when it comes. Given back unread, it would let its partner pair with the
// next block, and every later line would be one block off.
TEST_F(FramePairingTest, ABlockWaitsLockedForALatePartner)
{
    OpenCamera();
    const int cycles = 20;
    StartCapture(1, cycles * kPairLines);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        std::vector<Line> left, right;
        for (int j = 0; j < kPairLines; ++j) {
            left.push_back(FrameLine(0, cycle, j));
            right.push_back(FrameLine(1, cycle, j));
        }
        if (cycle % 2 == 0) {
            PushLines(left, right);
            continue;
        }
        const uint64_t waits = sim::GetCounters(1).waits;
        sim::ForceWaitResults(1, {mv::DEV_WAIT_FOR_REQUEST_FAILED});
        const std::vector<unsigned char> bytes1 = Join(left), bytes2 = Join(right);
        ASSERT_TRUE(sim::PushBlock(0, MakeBlock(bytes1, kWidth, kPairLines, kSamples)));
        // Grabber 2 timed out and is waited for again: grabber 1's block is still held, beside the
        // previous pair.
        ASSERT_TRUE(sim::WaitForCounters(1, [&](const sim::Counters& c) { return c.waits >= waits + 2; }, 10));
        EXPECT_EQ(2, sim::GetCounters(0).locked);
        ASSERT_TRUE(sim::PushBlock(1, MakeBlock(bytes2, kWidth, kPairLines, kSamples)));
        ASSERT_TRUE(WaitUntil(AllRequestsBack));
        m_left.insert(m_left.end(), left.begin(), left.end());
        m_right.insert(m_right.end(), right.begin(), right.end());
    }
    ASSERT_TRUE(WaitUntil([&] { return m_camera->GetState() == CameraIdle; }));
    EXPECT_EQ(100.0, m_camera->GetProgress());
    for (int k = 0; k < cycles * kPairLines; ++k)
        EXPECT_EQ(ExpectedLine(k, 1), OutputLine(k)) << "output line " << k;
}

// Pairs that finished before the capture started hold lines of before the start: they are handed back,
// and the raster begins with the first pair delivered after the start. The frames lost before that
// pair are no lines of the capture, so none is missing.
TEST_F(FramePairingTest, PairsFinishedBeforeTheStartAreHandedBack)
{
    OpenCamera();
    debugoutput::Capture debug;
    WaitGate gate(0);
    // Taken while idle; the thread's next wait for grabber 1 is held at the gate.
    PushFrame(0, 0);
    PushFrame(1, 0);
    ASSERT_TRUE(WaitUntil(AllRequestsBack));
    ASSERT_TRUE(gate.Holds());
    for (const int64_t frame : {1, 2})
        for (const int device : {0, 1})
            PushFrame(device, frame);
    StartCapture(1, 2 * kPairLines);
    for (const int64_t frame : {10, 11})
        for (const int device : {0, 1})
            PushFrame(device, frame);
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return m_camera->GetState() != CameraCapturing; }));
    EXPECT_EQ(CameraIdle, m_camera->GetState());
    for (const int64_t frame : {10, 11})
        for (int j = 0; j < kPairLines; ++j) {
            m_left.push_back(FrameLine(0, frame, j));
            m_right.push_back(FrameLine(1, frame, j));
        }
    for (int k = 0; k < 2 * kPairLines; ++k)
        EXPECT_EQ(ExpectedLine(k, 1), OutputLine(k)) << "output line " << k;
    EXPECT_EQ("", m_camera->CaptureShortfall());
    EXPECT_EQ(1, debug.Count(Tally("complete", 2, 0, 0)))
        << (debug.Messages().empty() ? std::string("(nothing told)") : debug.Messages().back());
}

// A lone block stays held while the capture runs, however long its partner takes; the capture's end
// (here an abort) gives it back, and the capture's pairing is told once.
TEST_F(FramePairingTest, ALoneBlockGoesBackWhenTheCaptureEnds)
{
    OpenCamera();
    debugoutput::Capture debug;
    StartCapture(1, 10);
    const uint64_t waits = sim::GetCounters(1).waits;
    PushFrame(0, 0);
    // Two waits on grabber 2 with nothing there: at least one full time-out has passed.
    ASSERT_TRUE(sim::WaitForCounters(1, [&](const sim::Counters& c) { return c.waits >= waits + 2; }, 10));
    sim::Counters held = sim::GetCounters(0);
    EXPECT_EQ(1, held.locked);
    EXPECT_EQ(held.requestCount - 2, held.queued);
    EXPECT_EQ(0, m_camera->AbortCapture());
    EXPECT_EQ(1, debug.Count(Tally("aborted", 0, 0, 0)));
    EXPECT_TRUE(
        sim::WaitForCounters(0, [](const sim::Counters& c) { return c.locked == 0 && AllButOneQueued(c); }, 10));
    EXPECT_EQ(1, static_cast<int>(debug.Messages().size())) << "one line per capture";
}

}  // namespace
