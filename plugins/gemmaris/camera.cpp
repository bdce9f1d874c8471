// Gemmaris's camera: open and close both grabbers, capture start and abort, the output raster.
// The acquisition thread is in dual_acquisition.cpp, the line merge in merge.cpp.
#include "camera.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "IScanner01.h"
#include "debug_output.h"
#include "drivepath.h"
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

CCamera::CCamera() : m_cameraLineCount(0), m_linesPerOutputLine(1), m_outputLine(nullptr) {}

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
    MutexLock operation(m_capture.OperationMutex());
    m_capture.StopAcquisition();
    {
        MutexLock lock(m_capture.CaptureMutex());
        TellPairingTally("stopped by Open");
    }
    m_capture.ResetForOpen();

    mv::DeviceManager& manager = m_capture.DeviceManager();
    if (manager.deviceCount() < 2)
        ThrowScannerError("Not enough capture devices available.");
    mv::Device* device1 = manager.getDevice(0);
    mv::Device* device2 = manager.getDevice(1);
    if (!device1 || !device2)
        ThrowScannerError("Capture device(s) not accessible.");
    const std::string path = GrabberSettingFilePath();
    m_capture.OpenDevices({device1, device2}, [&path](mv::Device* device) {
        mv::FunctionInterface functions(device);
        const int result = functions.loadSetting(path, 0x1000, 1);
        if (result != 0)
            ThrowScannerError("LoadSetting (MV) failed: " + std::to_string(result) + " (grabber setting file " + path +
                              ", on this machine " + MapWindowsPath(path) + ")");
    }, [this] { AcquisitionThread(); });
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

void CCamera::CheckCapture(const double resolution[2], int lengthMicrometres)
{
    MutexLock operation(m_capture.OperationMutex());
    ThrowIfRefused(m_capture.StartRefusal());
    raster_descriptor_t raster;
    int n = 1;
    const uint64_t bytes = PlanRaster(m_capture.Device(0), resolution, lengthMicrometres, raster, n);
    m_capture.CheckRasterMemory(raster.height, bytes);
}

void CCamera::PrepareCapture(const double resolution[2], int lengthMicrometres, const std::function<bool()>& stop)
{
    uint64_t bytes = 0;
    {
        MutexLock operation(m_capture.OperationMutex());
        mv::Device* device1 = m_capture.Device(0);
        if (!device1)
            return;  // the capture start reports it
        raster_descriptor_t raster;
        int n = 1;
        try {
            bytes = PlanRaster(device1, resolution, lengthMicrometres, raster, n);
        } catch (const IScannerBase::Exception&) {
            return;  // likewise
        }
    }
    // The devices are not needed for this: the other operations go on meanwhile.
    m_capture.PrepareRaster(bytes, stop);
}

int CCamera::StartCapture(bool waitForSync, int lengthMicrometres, const CameraStateObserver& stateCallback)
{
    MutexLock operation(m_capture.OperationMutex());
    ThrowIfRefused(m_capture.StartRefusal());
    const std::pair<double, double> dpi = m_capture.Resolution();
    const double resolution[2] = {dpi.first, dpi.second};
    raster_descriptor_t raster;
    int n = 1;
    const uint64_t bytes = PlanRaster(m_capture.Device(0), resolution, lengthMicrometres, raster, n);
    const int width = raster.width;
    // The camera's own part, which the capture start runs under the capture lock.
    const auto armOwn = [&]() REQUIRES(m_capture.CaptureMutex()) {
        m_linesPerOutputLine = n;
        // 257 lines of 255 are the most that a 16-bit sample holds.
        if (n > 257)
            m_wideLine.assign(static_cast<size_t>(width) * 3, 0);
        else
            std::vector<uint32_t>().swap(m_wideLine);
        m_cameraLineCount = 0;
        m_outputLine = nullptr;
        m_pairing = PairingTally();
        m_pairing.running = true;
    };
    ThrowIfRefused(m_capture.Arm(raster, bytes, n, waitForSync, stateCallback, armOwn));
    return 0;
}

int CCamera::AbortCapture()
{
    MutexLock lock(m_capture.CaptureMutex());
    if (m_capture.Armed())
        TellPairingTally("aborted");
    return m_capture.Abort();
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
    const int64_t lost = m_capture.Placement().LostFrames();
    const int64_t both = std::max<int64_t>(0, lost - m_pairing.lostOnly[0] - m_pairing.lostOnly[1]);
    text += "; frames lost: " + std::to_string(m_pairing.lostOnly[0]) + " on grabber 1 only, " +
            std::to_string(m_pairing.lostOnly[1]) + " on grabber 2 only, " + std::to_string(both) + " on both";
    OutputDebugStringA((text + "\n").c_str());
}

void CCamera::Close()
{
    MutexLock operation(m_capture.OperationMutex());
    m_capture.StopAcquisition();
    {
        MutexLock lock(m_capture.CaptureMutex());
        TellPairingTally("stopped by Close");
        m_outputLine = nullptr;
        std::vector<uint32_t>().swap(m_wideLine);
    }
    m_capture.Close();
}

libutil::vector2t_t<int> CCamera::GetImageSize()
{
    MutexLock operation(m_capture.OperationMutex());
    const libutil::vector2t_t<int> size = GetActiveImageSize(m_capture.Device(0), kFallbackImageSize);
    if (size.x < 0 || size.x > std::numeric_limits<int>::max() / 2)
        return {-1, -1};
    return {2 * size.x, size.y};
}
