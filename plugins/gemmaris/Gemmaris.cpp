// The Gemmaris plug-in's scanner: opens stage and both grabbers, and runs each scan on a thread of
// its own.
#include "Gemmaris.h"

#include <cmath>
#include <string>

#include "MyGuiDialog.h"
#include "SettingsLocation.h"
#include "StageScan.h"
#include "StageTravel.h"
#include "camera.h"
#include "qvapi/exception.h"

static const char* const kSource = "Gemmaris";

CScanner* g_pScanner = nullptr;

extern "C" IScanner01* c99d51d064bd24b6092805d46c23e0158()
{
    CScanner* scanner = new CScanner();
    g_pScanner = scanner;
    return scanner;
}

CScanner::CScanner()
    : m_configuration(), m_motorController(m_configuration), m_state(ScannerCreated), m_worker(kSource, m_state),
      m_scanCancelled(false)
{
}

CScanner::~CScanner()
{
    {
        std::lock_guard<std::mutex> lock(m_controlMutex);
        m_worker.Stop();
    }
    if (g_pScanner == this)
        g_pScanner = nullptr;
}

int CScanner::GetInterfaceVersion() { return 1; }
std::string CScanner::GetDescription() { return "Dual Setup with MV Grabber and MForce controller"; }
std::string CScanner::GetEmptyText() { return std::string(); }
int CScanner::GetState() { return m_state; }
int CScanner::GetZero() { return 0; }
void CScanner::DoNothing() {}
double CScanner::GetProgress()
{
    // A scan stopped before its capture completed is no finished one, though the camera may still
    // hold the previous scan's 100. A stop after the capture leaves the whole image and its 100.
    return m_scanCancelled ? 0.0 : g_camera.GetProgress();
}
raster_descriptor_t CScanner::GetRasterDescriptor() { return g_camera.GetRasterDescriptor(); }

bool CScanner::ShowSettingsDialog(wxWindow* parent)
{
    return ShowStageSettingsDialog(m_motorController, parent);
}

void CScanner::Open()
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    // Reloading the settings and reopening the grabbers under a running scan would pull both away
    // from it: the scan is stopped first, as StopScan would.
    m_worker.Stop();
    try {
        if (!LoadConfigurationFile(m_configuration, "gemmarisset.xml"))
            ThrowScannerError(kProgramDataUndefined, kSource, __LINE__);
        m_motorController.Initialize();
        g_camera.Open();
    } catch (const qvapi::Exception& error) {
        throw IScannerBase::Exception(error.what());
    } catch (const SettingsValueError& error) {
        throw IScannerBase::Exception(SettingsValueErrorText(m_configuration, error).c_str());
    }
    m_state = ScannerReady;
}

void CScanner::Close()
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    // Closing the camera frees the raster that a running scan fills: stop the scan first.
    m_worker.Stop();
    m_motorController.Save(m_configuration);
    g_camera.Close();
}

void CScanner::StartScan()
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    if (GetState() != ScannerReady)
        ThrowScannerError("Scanner is busy!", kSource, __LINE__);
    m_scanCancelled = false;
    m_worker.Start([this] { ScanProcedure(); });
}

void CScanner::StopScan()
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    m_worker.Stop();
}

CScanner::ScanGeometry CScanner::ReadScanGeometry()
{
    const ScanSettings settings = ReadScanSettings(m_motorController);
    const double linespersec = settings.linespersec, vmotion = settings.vmotion;
    ScanGeometry geometry{};
    geometry.ccdResolution = settings.ccdresolution;
    geometry.softsync = settings.softsync;
    CheckScanSpeeds(linespersec, vmotion, kSource, __LINE__);
    geometry.transportResolution = linespersec / vmotion * 25.4;
    if (!std::isfinite(geometry.transportResolution))
        ThrowScannerError("invalid scan settings: no finite transport resolution", kSource, __LINE__);
    const double length = std::fabs(settings.startpos - settings.stoppos) * 1000.0;
    // Also refuses not-a-number positions: the comparison is false for them.
    if (!(length < 2147483648.0))
        ThrowScannerError("invalid scan settings: the travel does not fit the length in micrometres", kSource, __LINE__);
    geometry.lengthMicrometres = static_cast<int>(length);
    const double resolution[2] = {geometry.ccdResolution, geometry.transportResolution};
    const CaptureGeometry capture = ComputeCaptureGeometry(resolution, geometry.lengthMicrometres);
    std::string problem = CaptureGeometryProblem(capture);
    // The raster's size is checked here too, with the other settings: the capture start would refuse
    // it only once the stage travels. A grabber without a usable width is the capture start's to tell.
    if (problem.empty())
        problem = CaptureRasterProblem(g_camera.GetImageSize().x, static_cast<int>(capture.outputLines));
    if (!problem.empty())
        ThrowScannerError("invalid scan settings: " + problem, kSource, __LINE__);
    return geometry;
}

void CScanner::ScanProcedure()
{
    const bool motorpresent = ReadScanSettings(m_motorController).motorpresent;
    // Unusable settings end the scan before the stage moves at all.
    const ScanGeometry planned = ReadScanGeometry();

    StageScanCamera camera;
    camera.prepareCapture = [this, planned] {
        const double resolution[2] = {planned.ccdResolution, planned.transportResolution};
        g_camera.PrepareCapture(resolution, planned.lengthMicrometres, [this] { return m_worker.Cancelled(); });
    };
    camera.startCapture = [this] {
        // Read again: the settings dialog may have changed the record while the stage moved.
        const ScanGeometry geometry = ReadScanGeometry();
        const double resolution[2] = {geometry.ccdResolution, geometry.transportResolution};
        g_camera.SetResolution(resolution);
        g_camera.StartCapture(geometry.softsync, geometry.lengthMicrometres, nullptr, CameraStateObserver(),
                              std::function<void()>());
    };
    camera.state = [] { return g_camera.GetState(); };
    camera.abortCapture = [] { return g_camera.AbortCapture(); };
    camera.intake = [] { return g_camera.CaptureIntake(); };
    camera.outputLines = [] { return g_camera.CaptureOutputLines(); };
    camera.shortfall = [] { return g_camera.CaptureShortfall(); };
    RunStageScan(m_motorController, motorpresent, m_state, m_worker.CancelFlag(), m_scanCancelled, camera);
}
