// Ferrolin's line-scan camera: open, capture start and abort, the raster, close.
// The acquisition thread is in acquisition_thread.cpp.
#include "acquisition.h"

#include <sstream>
#include <string>
#include <utility>

#include "ConfigValue.h"
#include "IScanner01.h"
#include "ScannerSettings.h"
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

CCamera::CCamera() : m_syncThreshold(128.0) {}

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
    MutexLock operation(m_capture.OperationMutex());
    m_capture.StopAcquisition();
    // The threshold and the line rate (which sizes the request pool) are read before a device is
    // opened. A malformed value fails the Open; a device still held from an earlier Open is dropped
    // then too, since no thread would serve it.
    double threshold = 0.0;
    try {
        threshold = static_cast<double>(GetConfigValue<int>(configuration, kSyncThresholdKey, 128));
        SetLineRate(ConfiguredLineRate(configuration));
    } catch (...) {
        m_capture.CloseDevicesQuietly();
        throw;
    }
    {
        MutexLock lock(m_capture.CaptureMutex());
        m_syncThreshold = threshold;
    }
    m_capture.ResetForOpen();

    mv::DeviceManager& manager = m_capture.DeviceManager();
    if (manager.deviceCount() == 0)
        ThrowScannerError("No capture device available.", kSource, __LINE__);
    mv::Device* device = manager.getDevice(0);
    if (!device)
        ThrowScannerError("Capture device not accessible.", kSource, __LINE__);
    m_capture.OpenDevices({device}, [](mv::Device* opened) {
        int error = 0;
        const std::string module = ModuleFileName(reinterpret_cast<const void*>(&g_camera), error);
        if (module.empty())
            ThrowScannerError("can't obtain module path: " + std::to_string(error), kSource, __LINE__);
        const std::string folder = module.substr(0, module.find_last_of('/') + 1);
        const std::string settingFile = folder + "LineScanBuffered.xml";
        mv::FunctionInterface functions(opened);
        const int result = functions.loadSetting(settingFile, 0x1000, 1);
        if (result != 0)
            ThrowScannerError("LoadSetting (MV) failed: " + std::to_string(result) + " (grabber setting file " +
                                  settingFile + ")",
                              kSource, __LINE__);
    }, [this] { AcquisitionThread(); });
}

int CCamera::StartCapture(bool waitForSync, int lineCount, const CameraStateObserver& observer)
{
    MutexLock operation(m_capture.OperationMutex());
    ThrowIfRefused(m_capture.StartRefusal(), kSource, __LINE__);
    raster_descriptor_t raster;
    const uint64_t bytes = PlanRaster(m_capture.Device(0), lineCount, raster);
    const std::pair<double, double> resolution = m_capture.Resolution();
    raster.xResolution = resolution.first;
    raster.yResolution = resolution.second;
    ThrowIfRefused(m_capture.Arm(raster, bytes, 1, waitForSync, observer), kSource, __LINE__);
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

void CCamera::CheckCapture(int lineCount)
{
    MutexLock operation(m_capture.OperationMutex());
    ThrowIfRefused(m_capture.StartRefusal(), kSource, __LINE__);
    raster_descriptor_t raster;
    const uint64_t bytes = PlanRaster(m_capture.Device(0), lineCount, raster);
    m_capture.CheckRasterMemory(raster.height, bytes);
}

void CCamera::PrepareCapture(int lineCount, const std::function<bool()>& stop)
{
    uint64_t bytes = 0;
    {
        MutexLock operation(m_capture.OperationMutex());
        mv::Device* device = m_capture.Device(0);
        if (!device || lineCount < 0)
            return;  // the capture start reports it
        raster_descriptor_t raster;
        try {
            bytes = PlanRaster(device, lineCount, raster);
        } catch (const IScannerBase::Exception&) {
            return;  // likewise
        }
    }
    // The device is not needed for this: the other operations go on meanwhile.
    m_capture.PrepareRaster(bytes, stop);
}

int CCamera::AbortCapture()
{
    MutexLock lock(m_capture.CaptureMutex());
    return m_capture.Abort();
}

void CCamera::Close()
{
    MutexLock operation(m_capture.OperationMutex());
    m_capture.Close();
}

double CCamera::SyncThreshold()
{
    MutexLock lock(m_capture.CaptureMutex());
    return m_syncThreshold;
}

libutil::vector2t_t<int> CCamera::GetImageSize()
{
    MutexLock operation(m_capture.OperationMutex());
    return GetActiveImageSize(m_capture.Device(0), kFallbackImageSize);
}
