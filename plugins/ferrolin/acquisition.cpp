// Ferrolin's line-scan camera: open, capture start and abort, the raster, close.
// The acquisition thread is in acquisition_thread.cpp.
#include "acquisition.h"

#include <exception>
#include <new>
#include <sstream>
#include <utility>

#include "ConfigValue.h"
#include "GrabberCamera.h"
#include "IScanner01.h"
#include "modulepath.h"
#include "mvIMPACT/acquire.h"
#include "xmlconfiguration.h"

namespace mv = mvIMPACT::acquire;

static const char* const kSource = "acquisition";

// Built when the plug-in is loaded, closed when it is unloaded.
CCamera g_camera;

namespace {

// The size the camera falls back to when the grabber cannot tell: one 7296-pixel line, 32-line blocks.
const libutil::vector2t_t<int> kFallbackImageSize = {7296, 32};

}  // namespace

CCamera::CCamera()
    : m_progress(0.0),
      m_device(nullptr),
      m_syncThreshold(128.0),
      m_terminate(false),
      m_state(CameraIdle),
      m_raster(),
      m_resolution{300.0, 300.0},
      m_intake(0)
{
}

CCamera::~CCamera()
{
    try {
        Close();
    } catch (...) {
        // The library may fail to close the device during unload; nothing is left to tell.
    }
}

void CCamera::Open(IConfiguration& configuration)
{
    StopAcquisitionThread();
    // The threshold is read before a device is opened. A malformed value fails the Open; a device
    // still held from an earlier Open is dropped then too, since no thread would serve it.
    try {
        m_syncThreshold = static_cast<double>(GetConfigValue<int>(configuration, "sync_threshold", 128));
    } catch (...) {
        try {
            DropDevice();
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }

    DropDevice();
    m_state = CameraIdle;
    m_progress = 0.0;
    m_resolution[0] = 300.0;
    m_resolution[1] = 300.0;

    if (!m_deviceManager)
        m_deviceManager = std::make_shared<mv::DeviceManager>();
    if (m_deviceManager->deviceCount() == 0)
        ThrowScannerError("No capture device available.", kSource, __LINE__);
    mv::Device* device = m_deviceManager->getDevice(0);
    if (!device)
        ThrowScannerError("Capture device not accessible.", kSource, __LINE__);
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        m_device = device;
    }
    // A camera that failed to open keeps no device: a capture started on it would otherwise be
    // armed with no thread to ever finish it.
    try {
        device->open();
        int error = 0;
        const std::string module = ModuleFileName(reinterpret_cast<const void*>(&g_camera), error);
        if (module.empty())
            ThrowScannerError("can't obtain module path: " + std::to_string(error), kSource, __LINE__);
        const std::string folder = module.substr(0, module.find_last_of('/') + 1);
        mv::FunctionInterface functions(device);
        const int result = functions.loadSetting(folder + "LineScanBuffered.xml", 0x1000, 1);
        if (result != 0)
            ThrowScannerError("LoadSetting (MV) failed: " + std::to_string(result), kSource, __LINE__);
        StartAcquisitionThread();
    } catch (...) {
        try {
            DropDevice();
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
}

int CCamera::StartCapture(bool waitForSync, int lineCount, const CameraStateObserver& observer)
{
    mv::Device* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        device = m_device;
    }
    if (!device)
        ThrowScannerError("device not open", kSource, __LINE__);
    if (m_state != CameraIdle)
        ThrowScannerError("scan in progress / scan error", kSource, __LINE__);

    raster_descriptor_t raster;
    const uint64_t bytes = PlanRaster(device, lineCount, raster);

    // Buffers given up here are unmapped after the capture lock is released (locals go in reverse
    // order). A new buffer is not cleared, and not touched here: the stage is already travelling. The
    // buffer the scan prepared is taken when it has this size; otherwise the first write of each page
    // is the acquisition thread's, one huge page at a time.
    LargeBuffer released, unused;
    std::lock_guard<std::mutex> lock(m_captureMutex);
    if (!m_device)
        ThrowScannerError("device not open", kSource, __LINE__);
    if (m_state != CameraIdle)
        ThrowScannerError("scan in progress / scan error", kSource, __LINE__);
    // Null while the buffers change hands, so that a failed mapping leaves no stale pointer.
    m_raster.data = nullptr;
    unsigned char* const data = m_buffers.TakeFor(bytes, released, unused);
    m_raster = raster;
    m_raster.data = data;
    m_raster.xResolution = m_resolution[0];
    m_raster.yResolution = m_resolution[1];
    m_onStateChange = observer;
    m_progress = 0.0;
    m_placement.Start(raster.height);
    m_intake = 0;
    // Last, so that the acquisition thread sees a complete set-up.
    m_state = waitForSync ? CameraWaitingForSync : CameraCapturing;
    return 0;
}

uint64_t CCamera::PlanRaster(mv::Device* device, int lineCount, raster_descriptor_t& raster)
{
    const libutil::vector2t_t<int> size = GetActiveImageSize(device, kFallbackImageSize);
    // A grabber without a usable camera description would give a raster of negative width.
    if (size.x <= 0) {
        std::ostringstream text;
        text << "no usable camera description (image width " << size.x << ")";
        ThrowScannerError(text.str(), kSource, __LINE__);
    }
    if (lineCount < 0)
        ThrowScannerError("invalid line count " + std::to_string(lineCount), kSource, __LINE__);
    raster = raster_descriptor_t(libutil::vector2t_t<int>{size.x, lineCount}, 3);
    return static_cast<uint64_t>(get_sl_size(raster) / 8) * static_cast<uint64_t>(raster.height);
}

void CCamera::PrepareCapture(int lineCount, const std::function<bool()>& stop)
{
    mv::Device* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        device = m_device;
    }
    if (!device || lineCount < 0)
        return;  // the capture start reports it
    raster_descriptor_t raster;
    uint64_t bytes = 0;
    try {
        bytes = PlanRaster(device, lineCount, raster);
    } catch (const IScannerBase::Exception&) {
        return;  // likewise
    }
    m_buffers.Prepare(m_captureMutex, bytes, stop);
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

int CCamera::AbortCapture()
{
    std::lock_guard<std::mutex> lock(m_captureMutex);
    return AbortArmedCapture(m_state, m_progress);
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
    m_resolution[0] = dpi[0];
    m_resolution[1] = dpi[1];
}

void CCamera::Close()
{
    StopAcquisitionThread();
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        m_buffers.Reset();
        m_raster.data = nullptr;
    }
    std::exception_ptr failure;
    try {
        DropDevice();
    } catch (...) {
        failure = std::current_exception();
    }
    m_deviceManager.reset();
    if (failure)
        std::rethrow_exception(failure);
}

libutil::vector2t_t<int> CCamera::GetImageSize()
{
    mv::Device* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        device = m_device;
    }
    return GetActiveImageSize(device, kFallbackImageSize);
}

void CCamera::StartAcquisitionThread()
{
    StartGrabberThread(m_acquisitionThread, m_terminate, [this] { AcquisitionThread(); });
}

// Ends within one wait (500 ms) plus the teardown of the request queue.
void CCamera::StopAcquisitionThread()
{
    StopGrabberThread(m_acquisitionThread, m_terminate);
}

void CCamera::DropDevice()
{
    mv::Device* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        device = m_device;
        m_device = nullptr;
    }
    if (device)
        device->close();
}
