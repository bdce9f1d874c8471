// Gemmaris's acquisition thread: keeps both grabbers' requests turning, pairs their blocks by frame
// number, starts a capture on the sync marker and merges each pair into the output raster.
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "camera.h"
#include "mvIMPACT/acquire.h"

namespace mv = mvIMPACT::acquire;

namespace {

// Describes a finished request's block; empty when the request is usable, else what makes it not (a
// result other than OK, no data, pitches no grabber delivers).
std::string ReadBlock(mv::FunctionInterface& functions, int number, const double resolution[2],
                      raster_descriptor_t& block)
{
    mv::Request* request = functions.getRequest(number);
    if (!request)
        return "no request " + std::to_string(number);
    if (request->requestResult.read() != mv::rrOK)
        return "request result " + request->requestResult.readS();
    const int pixelPitch = request->imagePixelPitch.read();
    const int linePitch = request->imageLinePitch.read();
    block.width = request->imageWidth.read();
    block.height = request->imageHeight.read();
    block.xResolution = resolution[0];
    block.yResolution = resolution[1];
    // Pitches that do not fit the descriptor's bit counts describe no block a grabber delivers.
    if (pixelPitch <= 0 || pixelPitch > (1 << 20) || linePitch <= 0 || linePitch > (1 << 27))
        return "a block of pixel pitch " + std::to_string(pixelPitch) + " and line pitch " + std::to_string(linePitch);
    block.bitsPerPixel = pixelPitch * 8;
    block.bitsPerSample = block.bitsPerPixel / 3;
    block.bitsPerLine = linePitch * 8;
    block.channels = 3;
    block.data = static_cast<unsigned char*>(request->imageData.read());
    return block.data ? std::string() : "a request that holds no image data";
}

// "grabber <g + 1>: <problem>".
std::string OnGrabber(int grabber, const std::string& problem)
{
    return "grabber " + std::to_string(grabber + 1) + ": " + problem;
}

// Unlocks a request and queues a new one on its grabber, so that it returns to circulation. Failures
// are swallowed: the request is then lost to this thread, which goes on with the others.
void ReturnRequest(mv::FunctionInterface& functions, int number)
{
    try {
        functions.imageRequestUnlock(number);
    } catch (...) {
    }
    try {
        functions.imageRequestSingle();
    } catch (...) {
    }
}

// Unlocks what is still held, resets the queue and drains it; every failure is swallowed, since the
// thread is ending and nothing could be done about it.
void TearDownQueue(mv::FunctionInterface* functions, std::initializer_list<int> held)
{
    if (!functions)
        return;
    for (const int number : held) {
        try {
            if (number >= 0)
                functions->imageRequestUnlock(number);
        } catch (...) {
        }
    }
    try {
        DrainRequestQueue(*functions, {});
    } catch (...) {
    }
}

}  // namespace

void CCamera::ClearMissingLines(const FramePlacement::Place& place)
{
    // The open line, partly summed, is the first of the lines cleared.
    if (::ClearMissingLines(m_capture.Raster(), place))
        m_outputLine = nullptr;
}

void CCamera::CompleteCapture()
{
    // Told before the state changes, so that whoever sees the capture end finds it told.
    TellPairingTally("complete");
    m_capture.SetState(CameraIdle);
    m_capture.SetProgress(100.0);
}

void CCamera::HandlePair(bool usable, const raster_descriptor_t& block1, const raster_descriptor_t& block2,
                         FailureRun& failures, PairFacts facts)
{
    const int64_t frame = facts.frame;
    GrabberCapture::Change change(m_capture);
    change.Tell([&]() REQUIRES(m_capture.CaptureMutex()) -> int {
        const int state = m_capture.State();
        // A pair that does not fit the running capture's lines would be read or written out of
        // bounds; it is as unusable as a failed request.
        if (usable && state == CameraCapturing) {
            usable = PairFitsOutput(block1, block2, static_cast<int64_t>(m_capture.Raster().width) * 3);
            if (!usable) {
                facts.lostOn = 3;
                facts.problem = "a pair of blocks wider than the raster's lines";
            }
        }
        if (usable) {
            failures.Restart();
            if (m_capture.Armed() && m_capture.FinishedBeforeStart(facts.finishedAt))
                return -1;
            if (state == CameraCapturing) {
                m_capture.CountIntake();
                m_pairing.merged += 1;
                if (!MergeLines(block1, block2, frame))
                    return -1;
                CompleteCapture();
                return CameraIdle;
            }
            if (state != CameraWaitingForSync)
                return -1;
            m_capture.CountIntake();
            const AcquiredBlock lines{block1.data, block1.bitsPerLine / 8, block1.width, block1.height};
            return PassesSyncMarkerTest(lines, kDefaultSyncThreshold) ? m_capture.BeginAfterMarker(frame) : -1;
        }
        failures.Count();
        if (state != CameraCapturing)
            return -1;
        const int changed = LosePair(frame, facts.lostOn);
        if (changed == CameraIdle) {
            failures.Restart();
            return changed;
        }
        if (!failures.PastLimit())
            return -1;
        TellPairingTally("failed");
        return m_capture.Fail(
            failures.TakeFailure("the frame grabbers gave", "unusable pairs of blocks", facts.problem));
    }());
}

int CCamera::LosePair(int64_t frame, int lostOn)
{
    const FramePlacement::Place place = m_capture.Placement().Lose(frame);
    if (m_capture.Placement().InRaster(frame) && (lostOn == 1 || lostOn == 2))
        m_pairing.lostOnly[lostOn - 1] += 1;
    ClearMissingLines(place);
    if (!place.complete)
        return -1;
    CompleteCapture();
    return CameraIdle;
}

void CCamera::CountUnpaired(int grabber, int64_t frame)
{
    GrabberCapture::Change change(m_capture);
    change.Tell([&]() REQUIRES(m_capture.CaptureMutex()) -> int {
        if (!m_capture.Armed())
            return -1;
        m_pairing.unpaired[grabber] += 1;
        // The other grabber has passed this frame: the pair is lost there. It is no unusable pair, so
        // the run of those is left as it is.
        return m_capture.State() == CameraCapturing ? LosePair(frame, grabber == 0 ? 2 : 1) : -1;
    }());
}

void CCamera::TakeBlock(int grabber, mv::FunctionInterface& functions, HeldBlock& held, bool& waitFailed,
                        FailureRun& failures)
{
    int number = -1;
    try {
        number = functions.imageRequestWaitFor(kGrabberWaitMilliseconds, 0);
    } catch (...) {
        // Whatever the library throws costs a pair: it counts as an unusable one.
        waitFailed = true;
        raster_descriptor_t none;
        PairFacts facts;
        facts.problem = OnGrabber(grabber, CurrentExceptionText());
        HandlePair(false, none, none, failures, facts);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    if (number < 0) {
        waitFailed = true;
        return;
    }
    int64_t frame = -1, finishedAt = -1;
    try {
        mv::Request* request = functions.getRequest(number);
        frame = RequestFrameNumber(*request);
        finishedAt = RequestFinishedAt(*request);
    } catch (...) {
        frame = -1;
    }
    if (frame < 0) {
        ReturnRequest(functions, number);
        raster_descriptor_t none;
        PairFacts facts;
        facts.problem = OnGrabber(grabber, "a block without a frame number");
        HandlePair(false, none, none, failures, facts);
        return;
    }
    held.number = number;
    held.frame = frame;
    held.finishedAt = finishedAt;
}

void CCamera::HandleHeldPair(mv::FunctionInterface* functions[2], HeldBlock held[2], int previous[2],
                             raster_descriptor_t blocks[2], FailureRun& failures)
{
    const std::pair<double, double> dpi = m_capture.Resolution();
    const double resolution[2] = {dpi.first, dpi.second};
    bool usable = false;
    PairFacts facts;
    facts.frame = held[0].frame;
    // The pair holds lines of before a capture's start when either block finished before it.
    const bool bothKnown = held[0].finishedAt >= 0 && held[1].finishedAt >= 0;
    facts.finishedAt = bothKnown ? std::min(held[0].finishedAt, held[1].finishedAt)
                                 : std::max(held[0].finishedAt, held[1].finishedAt);
    try {
        const std::string problem1 = ReadBlock(*functions[0], held[0].number, resolution, blocks[0]);
        const std::string problem2 = ReadBlock(*functions[1], held[1].number, resolution, blocks[1]);
        usable = problem1.empty() && problem2.empty() &&
                 PairFitsOutput(blocks[0], blocks[1], std::numeric_limits<int64_t>::max());
        facts.lostOn = problem1.empty() == problem2.empty() ? 3 : problem1.empty() ? 2 : 1;
        if (!problem1.empty() && !problem2.empty())
            facts.problem = OnGrabber(0, problem1) + ", " + OnGrabber(1, problem2);
        else if (!problem1.empty() || !problem2.empty())
            facts.problem = problem1.empty() ? OnGrabber(1, problem2) : OnGrabber(0, problem1);
        else if (!usable)
            facts.problem = "the two grabbers' blocks differ in their geometry";
    } catch (...) {
        usable = false;
        facts.problem = CurrentExceptionText();
    }
    HandlePair(usable, blocks[0], blocks[1], failures, facts);

    // The pair stays locked until the next pair has arrived; the previous one goes back now.
    for (int g = 0; g < 2; ++g) {
        try {
            if (previous[g] >= 0)
                functions[g]->imageRequestUnlock(previous[g]);
        } catch (...) {
        }
        previous[g] = held[g].number;
        held[g] = HeldBlock();
        try {
            functions[g]->imageRequestSingle();
        } catch (...) {
        }
    }
}

// The two grabbers run on one line trigger, so blocks of the same lines carry the same frame number.
// Blocks are paired by that number, never by the order in which they come: a block one grabber lost
// (or that came too late for a wait) must not shift every pair after it.
void CCamera::AcquisitionThread()
{
    std::unique_ptr<mv::FunctionInterface> owned[2];
    try {
        mv::Device* devices[2] = {m_capture.Device(0), m_capture.Device(1)};
        // Both pools are sized from grabber 1's blocks: the two run the same setting file. The request
        // buffers are the grabbers' to map as the count is set, before they acquire.
        const int requests = m_capture.RequestPoolSize(devices[0]);
        for (int g = 0; g < 2; ++g) {
            mv::SystemSettings settings(devices[g]);
            settings.requestCount.write(requests);
        }
        for (int g = 0; g < 2; ++g)
            owned[g] = std::make_unique<mv::FunctionInterface>(devices[g]);
        for (int i = 0; i < requests - 1; ++i) {
            owned[0]->imageRequestSingle();
            owned[1]->imageRequestSingle();
        }
    } catch (...) {
        // Without its requests the thread cannot finish a capture: the camera reports an error until
        // the next Open rather than capture for ever.
        const std::string failure = "the frame grabbers' requests could not be set up: " + CurrentExceptionText();
        {
            GrabberCapture::Change change(m_capture);
            change.Tell(m_capture.Fail(failure));
        }
        TearDownQueue(owned[0].get(), {});
        TearDownQueue(owned[1].get(), {});
        return;
    }
    mv::FunctionInterface* functions[2] = {owned[0].get(), owned[1].get()};

    raster_descriptor_t blocks[2];
    FailureRun failures;
    // Taken from its grabber, waiting for the other grabber's block of the same number.
    HeldBlock held[2];
    // The last merged pair, locked until the next pair has been handled.
    int previous[2] = {-1, -1};
    {
        MutexLock lock(m_capture.CaptureMutex());
        m_cameraLineCount = 0;
        m_outputLine = nullptr;
    }
    while (!m_capture.StopRequested()) {
        bool waitFailed[2] = {false, false};
        for (int g = 0; g < 2; ++g) {
            if (held[g].number < 0)
                TakeBlock(g, *functions[g], held[g], waitFailed[g], failures);
        }
        if (held[0].number >= 0 && held[1].number >= 0) {
            if (held[0].frame == held[1].frame) {
                HandleHeldPair(functions, held, previous, blocks, failures);
            } else {
                // The other grabber has passed the older block's number: its partner was lost, and it
                // goes back at once. The newer one waits for its own partner.
                const int older = held[0].frame < held[1].frame ? 0 : 1;
                const int64_t frame = held[older].frame;
                ReturnRequest(*functions[older], held[older].number);
                held[older] = HeldBlock();
                CountUnpaired(older, frame);
            }
            continue;
        }
        // A block whose partner is late stays locked while a capture may still need it: requeued
        // unread, its partner would later pair with the wrong lines. Once no capture runs it goes back.
        for (int g = 0; g < 2; ++g) {
            if (held[g].number >= 0 && waitFailed[1 - g] && !m_capture.Armed()) {
                ReturnRequest(*functions[g], held[g].number);
                held[g] = HeldBlock();
            }
        }
    }
    TearDownQueue(functions[0], {previous[0], held[0].number});
    TearDownQueue(functions[1], {previous[1], held[1].number});
}
