// The capture core of the frame-grabber cameras: devices, acquisition thread, capture start and end.
#include "GrabberCapture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <string>

#include "IScanner01.h"

#include "GrabberLines.h"
#include "StageSnapshot.h"
#include "mvIMPACT/acquire.h"

namespace mv = mvIMPACT::acquire;

namespace {

// A teardown drains at most this many requests.
const int kDrainLimit = 4096;

[[noreturn]] void ThrowRasterMemory(int64_t lines, uint64_t bytes)
{
    ThrowScannerError("not enough memory for a raster of " + std::to_string(lines) + " lines (" +
                      std::to_string(bytes) + " bytes)");
}

}  // namespace

std::string CurrentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

int GrabberRequestCount(double lineRate, int blockLines, int largest)
{
    if (blockLines <= 0)
        blockLines = 32;
    const double wanted = std::ceil(kGrabberQueueSeconds * lineRate / blockLines) + 2;
    const int limit = largest > 0 ? largest : std::numeric_limits<int>::max();
    // A rate that is no number (or none) gives the smallest pool; one beyond the limit, the limit.
    int count = kGrabberMinRequestCount;
    if (wanted > count)
        count = wanted < limit ? static_cast<int>(wanted) : limit;
    return std::min(count, limit);
}

void DrainRequestQueue(mv::FunctionInterface& functions, const std::function<void(int)>& drained)
{
    functions.imageRequestReset(0, 0);
    for (int count = 0; count < kDrainLimit; ++count) {
        const int number = functions.imageRequestWaitFor(0, 0);
        if (number < 0)
            break;
        if (drained)
            drained(number);
        functions.imageRequestUnlock(number);
    }
}

GrabberCapture::GrabberCapture()
    : m_terminate(false),
      m_lineRate(StageSnapshot().linespersec),
      m_state(CameraIdle),
      m_progress(0.0),
      m_intake(0),
      m_raster(),
      m_armedAt(0),
      m_resolution{300.0, 300.0}
{
}

GrabberCapture::~GrabberCapture()
{
    MutexLock operation(m_operationMutex);
    StopAcquisition();
}

GrabberCapture::Change::~Change()
{
    // The observer is told without the lock, so that it may call the camera again.
    const CameraStateObserver observer = m_state >= 0 ? m_capture.m_onStateChange : CameraStateObserver();
    m_lock.Unlock();
    if (observer)
        observer(m_state);
}

mv::DeviceManager& GrabberCapture::DeviceManager()
{
    if (!m_deviceManager)
        m_deviceManager = std::make_shared<mv::DeviceManager>();
    return *m_deviceManager;
}

int GrabberCapture::RequestPoolSize(mv::Device* device)
{
    const int blockLines = GetActiveImageSize(device, {0, 0}).y;
    mv::SystemSettings settings(device);
    const int largest = settings.requestCount.hasMaxValue() ? settings.requestCount.getMaxValue() : 0;
    return GrabberRequestCount(m_lineRate, blockLines, largest);
}

void GrabberCapture::ResetForOpen()
{
    CloseDevices();
    m_state = CameraIdle;
    m_progress = 0.0;
    MutexLock lock(m_captureMutex);
    m_resolution[0] = 300.0;
    m_resolution[1] = 300.0;
}

void GrabberCapture::CloseDevicesQuietly() noexcept
{
    try {
        CloseDevices();
    } catch (...) {
        // The failure on its way out is the one to report.
    }
}

void GrabberCapture::OpenDevices(const std::vector<mv::Device*>& devices,
                                 const std::function<void(mv::Device*)>& setUp, std::function<void()> body)
{
    {
        MutexLock lock(m_captureMutex);
        m_devices = devices;
    }
    try {
        for (mv::Device* device : devices)
            device->open();
        for (mv::Device* device : devices)
            setUp(device);
        // Only the starter clears the stop flag; the thread only reads it. The moment after the start
        // lets the thread set the grabbers up before the Open returns.
        m_terminate = false;
        m_acquisitionThread = std::thread(std::move(body));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } catch (...) {
        CloseDevicesQuietly();
        throw;
    }
}

void GrabberCapture::StopAcquisition()
{
    m_terminate = true;
    if (m_acquisitionThread.joinable())
        m_acquisitionThread.join();
}

void GrabberCapture::Close()
{
    StopAcquisition();
    {
        MutexLock lock(m_captureMutex);
        m_buffers.Reset();
        m_raster.data = nullptr;
    }
    std::exception_ptr failure;
    try {
        CloseDevices();
    } catch (...) {
        failure = std::current_exception();
    }
    m_deviceManager.reset();
    if (failure)
        std::rethrow_exception(failure);
}

void GrabberCapture::CloseDevices()
{
    std::vector<mv::Device*> devices;
    {
        MutexLock lock(m_captureMutex);
        devices.swap(m_devices);
    }
    std::exception_ptr failure;
    for (mv::Device* device : devices) {
        try {
            if (device)
                device->close();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

mv::Device* GrabberCapture::Device(size_t index)
{
    MutexLock lock(m_captureMutex);
    return index < m_devices.size() ? m_devices[index] : nullptr;
}

GrabberCapture::Refusal GrabberCapture::StartRefusal()
{
    {
        MutexLock lock(m_captureMutex);
        if (m_devices.empty())
            return Refusal::NotOpen;
    }
    return m_state != CameraIdle ? Refusal::Busy : Refusal::None;
}

GrabberCapture::Refusal GrabberCapture::Arm(const raster_descriptor_t& raster, uint64_t bytes,
                                            int64_t linesPerRasterLine, bool waitForSync,
                                            const CameraStateObserver& observer, const std::function<void()>& armOwn)
{
    // Buffers given up here are unmapped after the lock is released (locals go in reverse order):
    // unmapping a large raster takes milliseconds in which the acquisition thread could not work. A
    // new buffer is not cleared, and not touched here: the stage is already travelling. The buffer the
    // scan prepared is taken when it has this size; otherwise the first write of each page is the
    // acquisition thread's, one huge page at a time.
    LargeBuffer released, unused;
    MutexLock lock(m_captureMutex);
    if (m_devices.empty())
        return Refusal::NotOpen;
    if (m_state != CameraIdle)
        return Refusal::Busy;
    // Null while the buffers change hands, so that a failed mapping leaves no stale pointer.
    m_raster.data = nullptr;
    unsigned char* data = nullptr;
    try {
        data = m_buffers.TakeFor(bytes, released, unused);
    } catch (const std::bad_alloc&) {
        ThrowRasterMemory(raster.height, bytes);
    }
    m_raster = raster;
    m_raster.data = data;
    m_onStateChange = observer;
    m_progress = 0.0;
    m_placement.Start(raster.height, linesPerRasterLine);
    m_intake = 0;
    m_armedAt = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
    m_failure.clear();
    if (armOwn)
        armOwn();
    m_state = waitForSync ? CameraWaitingForSync : CameraCapturing;
    return Refusal::None;
}

void GrabberCapture::CheckRasterMemory(int64_t lines, uint64_t bytes)
{
    {
        MutexLock lock(m_captureMutex);
        if (m_buffers.Holds(bytes))
            return;  // in memory already
    }
    try {
        LargeBuffer probe(bytes);
    } catch (const std::bad_alloc&) {
        ThrowRasterMemory(lines, bytes);
    }
}

void GrabberCapture::PrepareRaster(uint64_t bytes, const std::function<bool()>& stop)
{
    {
        MutexLock lock(m_captureMutex);
        if (m_buffers.Holds(bytes))
            return;  // already in memory
    }
    LargeBuffer prepared = RasterBuffers::Prefaulted(bytes, stop);
    if (!prepared)
        return;
    // The one it replaces is unmapped after the lock.
    LargeBuffer unused;
    MutexLock lock(m_captureMutex);
    unused = m_buffers.KeepPrepared(std::move(prepared));
}

int GrabberCapture::Abort()
{
    if (!Armed())
        return -1;
    m_state = CameraIdle;
    m_progress = 0.0;
    return 0;
}

raster_descriptor_t GrabberCapture::Descriptor()
{
    MutexLock lock(m_captureMutex);
    return m_raster;
}

void GrabberCapture::SetResolution(const double* dpi)
{
    MutexLock lock(m_captureMutex);
    m_resolution[0] = dpi[0];
    m_resolution[1] = dpi[1];
}

std::pair<double, double> GrabberCapture::Resolution()
{
    MutexLock lock(m_captureMutex);
    return {m_resolution[0], m_resolution[1]};
}

std::pair<int64_t, int64_t> GrabberCapture::OutputLines()
{
    MutexLock lock(m_captureMutex);
    return {m_placement.RasterLinesDone(), m_raster.height};
}

std::string GrabberCapture::Shortfall()
{
    MutexLock lock(m_captureMutex);
    if (m_state == CameraError && !m_failure.empty())
        return m_failure;
    return m_placement.ShortfallText();
}

int GrabberCapture::BeginAfterMarker(int64_t frame)
{
    m_placement.StartAfter(frame);
    m_state = CameraCapturing;
    return CameraCapturing;
}

int GrabberCapture::Fail(const std::string& reason)
{
    m_failure = reason;
    m_state = CameraError;
    m_progress = 0.0;
    return CameraError;
}
