// Gemmaris's acquisition thread: keeps both grabbers' requests turning, pairs their blocks, starts a
// capture on the sync marker and merges each pair into the output raster.
#include <chrono>
#include <limits>
#include <memory>

#include "GrabberCamera.h"
#include "camera.h"
#include "mvIMPACT/acquire.h"

namespace mv = mvIMPACT::acquire;

namespace {

const int kRequestCount = 16;
const int kWaitMilliseconds = 500;
const int kUnusablePairLimit = 10;
// A teardown drains at most this many requests, so that a library that kept answering could not hold
// Open or Close for ever.
const int kDrainLimit = 4096;

// Describes a finished request's block; false when the request is not usable (a result other than
// OK, or no data).
bool ReadBlock(mv::FunctionInterface& functions, int number, const double resolution[2], raster_descriptor_t& block)
{
    mv::Request* request = functions.getRequest(number);
    if (!request || request->requestResult.read() != mv::rrOK)
        return false;
    const int pixelPitch = request->imagePixelPitch.read();
    const int linePitch = request->imageLinePitch.read();
    block.width = request->imageWidth.read();
    block.height = request->imageHeight.read();
    block.xResolution = resolution[0];
    block.yResolution = resolution[1];
    // Pitches that do not fit the descriptor's bit counts describe no block a grabber delivers.
    if (pixelPitch <= 0 || pixelPitch > (1 << 20) || linePitch <= 0 || linePitch > (1 << 27))
        return false;
    block.bitsPerPixel = pixelPitch * 8;
    block.bitsPerSample = block.bitsPerPixel / 3;
    block.bitsPerLine = linePitch * 8;
    block.channels = 3;
    block.data = static_cast<unsigned char*>(request->imageData.read());
    return block.data != nullptr;
}

// Unlocks a request and queues a new one on its grabber, so that it returns to circulation.
void ReturnRequest(mv::FunctionInterface& functions, int number)
{
    functions.imageRequestUnlock(number);
    functions.imageRequestSingle();
}

// Unlocks what is still held, resets the queue and drains it; every failure is swallowed, since the
// thread is ending and nothing could be done about it.
void TearDownQueue(mv::FunctionInterface* functions, int held)
{
    if (!functions)
        return;
    try {
        if (held >= 0)
            functions->imageRequestUnlock(held);
    } catch (...) {
    }
    try {
        functions->imageRequestReset(0, 0);
        for (int drained = 0; drained < kDrainLimit; ++drained) {
            const int number = functions->imageRequestWaitFor(0, 0);
            if (number < 0)
                break;
            // Unlocked as well: a drained request left locked would be lost to the next Open.
            functions->imageRequestUnlock(number);
        }
    } catch (...) {
    }
}

}  // namespace

void CCamera::Notify(int state)
{
    NotifyStateObserver(m_captureMutex, m_onStateChange, state);
}

void CCamera::SetUpFailed()
{
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        m_state = CameraError;
        m_progress = 0.0;
    }
    Notify(CameraError);
}

void CCamera::HandlePair(bool usable, const raster_descriptor_t& block1, const raster_descriptor_t& block2,
                         int& errorCount)
{
    int changed = -1;
    CameraStateObserver observer;
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        const int state = m_state;
        // A pair that does not fit the running capture's lines would be read or written out of
        // bounds; it is as unusable as a failed request.
        if (usable && state == CameraCapturing)
            usable = PairFitsOutput(block1, block2, static_cast<int64_t>(m_raster.width) * 3);
        if (usable) {
            errorCount = 0;
            if (state == CameraCapturing) {
                if (MergeLines(block1, block2)) {
                    m_state = CameraIdle;
                    m_progress = 100.0;
                    changed = CameraIdle;
                }
            } else if (state == CameraWaitingForSync) {
                const AcquiredBlock lines{block1.data, block1.bitsPerLine / 8, block1.width, block1.height};
                if (PassesSyncMarkerTest(lines, kDefaultSyncThreshold)) {
                    m_state = CameraCapturing;
                    changed = CameraCapturing;
                }
            }
        } else {
            errorCount += 1;
            if (state == CameraCapturing && errorCount > kUnusablePairLimit) {
                m_state = CameraError;
                m_progress = 0.0;
                errorCount = 0;
                changed = CameraError;
            }
        }
        if (changed >= 0)
            observer = m_onStateChange;
    }
    if (observer)
        observer(changed);
}

void CCamera::AcquisitionThread()
{
    mv::Device* device1 = m_device1;
    mv::Device* device2 = m_device2;
    std::unique_ptr<mv::FunctionInterface> functions1;
    std::unique_ptr<mv::FunctionInterface> functions2;
    int previous1 = -1;
    int previous2 = -1;
    try {
        mv::SystemSettings settings1(device1);
        settings1.requestCount.write(kRequestCount);
        mv::SystemSettings settings2(device2);
        settings2.requestCount.write(kRequestCount);
        functions1 = std::make_unique<mv::FunctionInterface>(device1);
        functions2 = std::make_unique<mv::FunctionInterface>(device2);
        for (int i = 0; i < kRequestCount - 1; ++i) {
            functions1->imageRequestSingle();
            functions2->imageRequestSingle();
        }
    } catch (...) {
        // Without its requests the thread cannot finish a capture: the camera reports an error until
        // the next Open rather than capture for ever.
        SetUpFailed();
        TearDownQueue(functions1.get(), -1);
        TearDownQueue(functions2.get(), -1);
        return;
    }

    raster_descriptor_t block1;
    raster_descriptor_t block2;
    int errorCount = 0;
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        m_cameraLineCount = 0;
        m_outputLine = nullptr;
    }
    while (!m_terminate) {
        int nr1 = -1;
        int nr2 = -1;
        try {
            nr1 = functions1->imageRequestWaitFor(kWaitMilliseconds, 0);
            nr2 = functions2->imageRequestWaitFor(kWaitMilliseconds, 0);
        } catch (...) {
            HandlePair(false, block1, block2, errorCount);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (nr1 < 0 || nr2 < 0) {
            // A cycle with one request only: it goes back into its grabber's queue at once, or the
            // grabber would run out of requests after fifteen such cycles.
            try {
                if (nr1 >= 0)
                    ReturnRequest(*functions1, nr1);
                if (nr2 >= 0)
                    ReturnRequest(*functions2, nr2);
            } catch (...) {
            }
            continue;
        }

        bool usable = false;
        double resolution[2];
        {
            std::lock_guard<std::mutex> lock(m_captureMutex);
            resolution[0] = m_resolution[0];
            resolution[1] = m_resolution[1];
        }
        try {
            const bool usable1 = ReadBlock(*functions1, nr1, resolution, block1);
            const bool usable2 = ReadBlock(*functions2, nr2, resolution, block2);
            usable = usable1 && usable2 && PairFitsOutput(block1, block2, std::numeric_limits<int64_t>::max());
        } catch (...) {
            usable = false;
        }
        HandlePair(usable, block1, block2, errorCount);

        // The pair stays locked until the next pair has arrived; the previous one goes back now.
        try {
            if (previous1 >= 0)
                functions1->imageRequestUnlock(previous1);
        } catch (...) {
        }
        try {
            if (previous2 >= 0)
                functions2->imageRequestUnlock(previous2);
        } catch (...) {
        }
        previous1 = nr1;
        previous2 = nr2;
        try {
            functions1->imageRequestSingle();
            functions2->imageRequestSingle();
        } catch (...) {
        }
    }
    TearDownQueue(functions1.get(), previous1);
    TearDownQueue(functions2.get(), previous2);
}
