// Gemmaris's camera: open and close both grabbers, capture start and abort, the output raster.
// The acquisition thread is in dual_acquisition.cpp, the line merge in merge.cpp.
#include "camera.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "GrabberCamera.h"
#include "IScanner01.h"
#include "debug_output.h"
#include "mvIMPACT/acquire.h"

namespace mv = mvIMPACT::acquire;

// Built when the plug-in is loaded, closed when it is unloaded.
CCamera g_camera;

namespace {

// Grabber 1's description as the fallback when the library fails: one 7296-pixel line, 32-line blocks.
const libutil::vector2t_t<int> kFallbackImageSize = {7296, 32};

}  // namespace

CaptureGeometry ComputeCaptureGeometry(const double resolution[2], int lengthMicrometres)
{
    CaptureGeometry geometry;
    const double ratio = resolution[1] / resolution[0];
    geometry.linesPerOutputLine = ratio > 1.0 ? std::trunc(ratio) : 1.0;
    geometry.outputResolution = resolution[1] / geometry.linesPerOutputLine;
    geometry.outputLines = std::trunc((geometry.outputResolution / 25.4) * (lengthMicrometres * 0.001));
    return geometry;
}

std::string CaptureGeometryProblem(const CaptureGeometry& geometry)
{
    const double maxInt = static_cast<double>(std::numeric_limits<int32_t>::max());
    if (!(geometry.linesPerOutputLine >= 1.0 && geometry.linesPerOutputLine <= maxInt) ||
        !(std::isfinite(geometry.outputResolution) && geometry.outputResolution > 0.0))
        return "the resolutions give no valid line summing";
    // Also refuses a not-a-number line count: every comparison with it is false.
    if (!(geometry.outputLines >= 1.0))
        return "the capture length gives no output line";
    if (!(geometry.outputLines <= maxInt))
        return "the capture length gives too many output lines";
    return std::string();
}

std::string CaptureRasterProblem(int outputWidth, int outputLines)
{
    // 48 bits a pixel: six bytes.
    const uint64_t bytes = static_cast<uint64_t>(std::max(outputWidth, 0)) * 6u *
                           static_cast<uint64_t>(std::max(outputLines, 0));
    if (bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return "the capture length gives a raster too large for the image record";
    return std::string();
}

std::string GrabberSettingFilePath()
{
    const char* profile = getenv("ALLUSERSPROFILE");
    return std::string(profile ? profile : "C:\\") + "\\kelmaris\\QvApi\\Gemmaris.xml";
}

CCamera::CCamera()
    : m_progress(0.0),
      m_device1(nullptr),
      m_device2(nullptr),
      m_terminate(false),
      m_state(CameraIdle),
      m_cameraLineCount(0),
      m_linesPerOutputLine(1),
      m_raster(),
      m_resolution{300.0, 300.0},
      m_outputLine(nullptr),
      m_intake(0)
{
}

CCamera::~CCamera()
{
    try {
        Close();
    } catch (...) {
        // The library may fail to close a device during unload; nothing is left to tell.
    }
}

void CCamera::Open()
{
    StopAcquisitionThread();
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        TellPairingTally("stopped by Open");
    }
    DropDevices();
    m_state = CameraIdle;
    m_progress = 0.0;
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        m_resolution[0] = 300.0;
        m_resolution[1] = 300.0;
    }

    if (!m_deviceManager)
        m_deviceManager = std::make_shared<mv::DeviceManager>();
    if (m_deviceManager->deviceCount() < 2)
        ThrowScannerError("Not enough capture devices available.");
    mv::Device* device1 = m_deviceManager->getDevice(0);
    mv::Device* device2 = m_deviceManager->getDevice(1);
    if (!device1 || !device2)
        ThrowScannerError("Capture device(s) not accessible.");
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        m_device1 = device1;
        m_device2 = device2;
    }
    // A camera that failed to open keeps no device: a capture started on it would otherwise be armed
    // with no thread to ever finish it.
    try {
        device1->open();
        device2->open();
        const std::string path = GrabberSettingFilePath();
        for (mv::Device* device : {device1, device2}) {
            mv::FunctionInterface functions(device);
            if (functions.loadSetting(path, 0x1000, 1) != 0)
                ThrowScannerError("LoadSetting (MV) failed");
        }
        StartAcquisitionThread();
    } catch (...) {
        try {
            DropDevices();
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
}

namespace {

// The raster of a capture of lengthMicrometres at `resolution` on grabber 1's camera (without data),
// the camera lines n summed into each of its lines, and its byte size; throws the capture start's
// messages for settings or a grabber that give no usable raster.
uint64_t PlanRaster(mv::Device* device1, const double resolution[2], int lengthMicrometres,
                    raster_descriptor_t& raster, int& n)
{
    const CaptureGeometry geometry = ComputeCaptureGeometry(resolution, lengthMicrometres);
    const std::string problem = CaptureGeometryProblem(geometry);
    if (!problem.empty())
        ThrowScannerError(problem);
    n = static_cast<int>(geometry.linesPerOutputLine);
    const int height = static_cast<int>(geometry.outputLines);

    libutil::vector2t_t<int> size = GetActiveImageSize(device1, kFallbackImageSize);
    // A grabber without a usable camera description would give a raster of negative width.
    if (size.x <= 0 || size.x > std::numeric_limits<int32_t>::max() / 96)
        ThrowScannerError("no usable camera description (image width " + std::to_string(size.x) + ")");
    const int width = 2 * size.x;

    raster = raster_descriptor_t();
    raster.width = width;
    raster.height = height;
    raster.xResolution = resolution[0];
    raster.yResolution = geometry.outputResolution;
    raster.bitsPerPixel = 48;
    raster.bitsPerSample = 16;
    raster.bitsPerLine = width * 48;
    raster.channels = 3;
    raster.reserved40 = 16;
    raster.reserved44 = 0;
    raster.reserved68 = 0;
    raster.sampleFormat = 2;
    const uint64_t bytes = static_cast<uint64_t>(get_sl_size(raster) / 8) * static_cast<uint64_t>(height);
    // The host's record holds the raster's size in 32 bits.
    const std::string tooLarge = CaptureRasterProblem(width, height);
    if (!tooLarge.empty())
        ThrowScannerError(tooLarge);
    raster.imageSize = static_cast<int32_t>(bytes);
    return bytes;
}

}  // namespace

void CCamera::PrepareCapture(const double resolution[2], int lengthMicrometres, const std::function<bool()>& stop)
{
    mv::Device* device1 = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        device1 = m_device1;
    }
    if (!device1)
        return;  // the capture start reports it
    raster_descriptor_t raster;
    int n = 1;
    uint64_t bytes = 0;
    try {
        bytes = PlanRaster(device1, resolution, lengthMicrometres, raster, n);
    } catch (const IScannerBase::Exception&) {
        return;  // likewise
    }
    m_buffers.Prepare(m_captureMutex, bytes, stop);
}

int CCamera::StartCapture(bool waitForSync, int lengthMicrometres, void*, const CameraStateObserver& stateCallback,
                          const std::function<void()>&)
{
    mv::Device* device1 = nullptr;
    double resolution[2];
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        device1 = m_device1;
        if (!m_device1 || !m_device2)
            ThrowScannerError("device not open");
        resolution[0] = m_resolution[0];
        resolution[1] = m_resolution[1];
    }
    if (m_state != CameraIdle)
        ThrowScannerError("scan in progress / scan error");

    raster_descriptor_t raster;
    int n = 1;
    const uint64_t bytes = PlanRaster(device1, resolution, lengthMicrometres, raster, n);
    const int width = raster.width;

    // Buffers given up here are unmapped after the capture lock is released: unmapping a large raster
    // takes milliseconds in which the acquisition thread could not hand over its pairs. A new buffer
    // is not cleared; the one the scan prepared is taken when it has this size.
    LargeBuffer released, unused;
    std::lock_guard<std::mutex> lock(m_captureMutex);
    if (!m_device1 || !m_device2)
        ThrowScannerError("device not open");
    if (m_state != CameraIdle)
        ThrowScannerError("scan in progress / scan error");
    // Null while the buffers change hands, so that a failed mapping leaves no stale pointer.
    m_raster.data = nullptr;
    unsigned char* const data = m_buffers.TakeFor(bytes, released, unused);
    m_raster = raster;
    m_raster.data = data;
    m_linesPerOutputLine = n;
    // 257 lines of 255 are the most that a 16-bit sample holds.
    if (n > 257)
        m_wideLine.assign(static_cast<size_t>(width) * 3, 0);
    else
        std::vector<uint32_t>().swap(m_wideLine);
    m_onStateChange = stateCallback;
    m_progress = 0.0;
    m_cameraLineCount = 0;
    m_outputLine = nullptr;
    m_placement.Start(raster.height, n);
    m_intake = 0;
    m_pairing = PairingTally();
    m_pairing.running = true;
    // Last, so that the acquisition thread sees a complete set-up.
    m_state = waitForSync ? CameraWaitingForSync : CameraCapturing;
    return 0;
}

int CCamera::AbortCapture()
{
    std::lock_guard<std::mutex> lock(m_captureMutex);
    const int state = m_state;
    if (state == CameraCapturing || state == CameraWaitingForSync)
        TellPairingTally("aborted");
    return AbortArmedCapture(m_state, m_progress);
}

uint64_t CCamera::CaptureIntake() const
{
    return m_intake;
}

std::pair<int64_t, int64_t> CCamera::CaptureOutputLines()
{
    std::lock_guard<std::mutex> lock(m_captureMutex);
    return {m_placement.RasterLinesDone(), m_raster.height};
}

std::string CCamera::CaptureShortfall()
{
    std::lock_guard<std::mutex> lock(m_captureMutex);
    return m_placement.ShortfallText();
}

void CCamera::TellPairingTally(const char* how)
{
    if (!m_pairing.running)
        return;
    m_pairing.running = false;
    std::string text = std::string("Gemmaris: capture ") + how;
    for (int g = 0; g < 2; ++g) {
        text += (g == 0 ? ": grabber 1 merged " : "; grabber 2 merged ") + std::to_string(m_pairing.merged) +
                " blocks, " + std::to_string(m_pairing.unpaired[g]) + " unpaired";
    }
    // The frames of the raster that no pair filled, by the grabber that did not deliver them.
    const int64_t lost = m_placement.LostFrames();
    const int64_t both = std::max<int64_t>(0, lost - m_pairing.lostOnly[0] - m_pairing.lostOnly[1]);
    text += "; frames lost: " + std::to_string(m_pairing.lostOnly[0]) + " on grabber 1 only, " +
            std::to_string(m_pairing.lostOnly[1]) + " on grabber 2 only, " + std::to_string(both) + " on both";
    OutputDebugStringA((text + "\n").c_str());
}

raster_descriptor_t CCamera::GetRasterDescriptor()
{
    std::lock_guard<std::mutex> lock(m_captureMutex);
    return m_raster;
}

double CCamera::GetProgress()
{
    return m_progress;
}

int CCamera::GetState()
{
    return m_state;
}

void CCamera::SetResolution(const double* dpi)
{
    std::lock_guard<std::mutex> lock(m_captureMutex);
    m_resolution[0] = dpi[0];
    m_resolution[1] = dpi[1];
}

void CCamera::Close()
{
    StopAcquisitionThread();
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        TellPairingTally("stopped by Close");
        m_buffers.Reset();
        m_raster.data = nullptr;
        m_outputLine = nullptr;
        std::vector<uint32_t>().swap(m_wideLine);
    }
    std::exception_ptr failure;
    try {
        DropDevices();
    } catch (...) {
        failure = std::current_exception();
    }
    m_deviceManager.reset();
    if (failure)
        std::rethrow_exception(failure);
}

libutil::vector2t_t<int> CCamera::GetImageSize()
{
    mv::Device* device1 = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        device1 = m_device1;
    }
    const libutil::vector2t_t<int> size = GetActiveImageSize(device1, kFallbackImageSize);
    if (size.x < 0 || size.x > std::numeric_limits<int>::max() / 2)
        return {-1, -1};
    return {2 * size.x, size.y};
}

void CCamera::StartAcquisitionThread()
{
    StartGrabberThread(m_acquisitionThread, m_terminate, [this] { AcquisitionThread(); });
}

// Joins whenever a thread is there, also one that ended by itself after a failed set-up. Bounded:
// a cycle waits at most twice 500 ms, and the teardown drains a bounded number of requests.
void CCamera::StopAcquisitionThread()
{
    StopGrabberThread(m_acquisitionThread, m_terminate);
}

// Closes both grabbers; both are tried even when the first close fails, whose error is reported.
void CCamera::DropDevices()
{
    mv::Device* devices[2];
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        devices[0] = m_device1;
        devices[1] = m_device2;
        m_device1 = nullptr;
        m_device2 = nullptr;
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
