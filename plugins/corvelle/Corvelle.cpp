// The Corvelle plug-in's scanner: finds the device, opens stage relay and camera, and runs each scan on a worker.
#include "Corvelle.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <string>

#include "ImageTransfer.h"
#include "SettingsDialog.h"
#include "ScanThread.h"
#include "SettingsLocation.h"
#include "StageTravel.h"
#include "debug_output.h"
#include "discovery.h"
#include "qvapi/exception.h"

static const char* const kSource = "Corvelle";

CScanner* g_pScanner = nullptr;

namespace {
using Clock = std::chrono::steady_clock;

// A cancelled scan lets the stage end its travel before the place move, but a stop must return
// within a few seconds whatever the stage does: past this wait the stage is stopped instead.
const std::chrono::milliseconds kTravelWaitAfterCancel(3000);
}  // namespace

extern "C" IScanner01* c99d51d064bd24b6092805d46c23e0158()
{
    CScanner* scanner = new CScanner();
    g_pScanner = scanner;
    return scanner;
}

CScanner::CScanner()
    : m_configuration(), m_motorController(m_configuration, m_motorClient), m_state(ScannerCreated), m_cancel(false)
{
}

CScanner::~CScanner()
{
    {
        std::lock_guard<std::mutex> lock(m_controlMutex);
        EndScanThread();
    }
    {
        std::lock_guard<std::mutex> lock(m_cameraMutex);
        m_camera.reset();
    }
    m_localAddress.clear();
    m_scannerAddress.clear();
    // A dangling module pointer would hand the next dialog or settings load a freed scanner.
    if (g_pScanner == this)
        g_pScanner = nullptr;
}

int CScanner::GetInterfaceVersion() { return 1; }
std::string CScanner::GetDescription() { return "Verdane Desktop"; }
std::string CScanner::GetEmptyText() { return std::string(); }
int CScanner::GetState() { return m_state; }
int CScanner::GetZero() { return 0; }
void CScanner::DoNothing() {}
double CScanner::GetProgress() { return 0.0; }

bool CScanner::ShowSettingsDialog(wxWindow* parent)
{
    return corvelle::ShowCorvelleSettingsDialog(parent, m_motorController);
}

raster_descriptor_t CScanner::GetRasterDescriptor()
{
    std::lock_guard<std::mutex> lock(m_cameraMutex);
    if (!m_camera)
        throw IScannerBase::Exception(ErrorText("no image: the scanner has not been opened", kSource, __LINE__).c_str());
    return m_camera->GetRasterDescriptor();
}

void CScanner::Open()
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    // The worker uses the relay client, the settings and the camera that an Open replaces: the scan
    // is stopped first, as StopScan would.
    EndScanThread();
    try {
        if (!LoadConfigurationFile(m_configuration, "Verdane.xml"))
            throw IScannerBase::Exception(ErrorText(kProgramDataUndefined, kSource, __LINE__).c_str());
        DiscoverScanner(m_scannerAddress, m_localAddress);
        corvelle::CreateMotorClient(m_motorClient, m_scannerAddress);
        m_motorController.Initialize();
        m_state = ScannerReady;
        std::shared_ptr<corvelle::CCamera> camera = corvelle::CCamera::Create(m_scannerAddress, m_localAddress);
        {
            std::lock_guard<std::mutex> cameraLock(m_cameraMutex);
            m_camera.swap(camera);
        }
        camera.reset();  // the previous camera, released outside the lock
        m_camera->Open();
    } catch (const qvapi::Exception& error) {
        throw IScannerBase::Exception(error.what());
    }
}

void CScanner::Close()
{
    m_motorController.Save(m_configuration);
}

void CScanner::StartScan()
{
    // Check and change in one step: two host threads must not both start a scan.
    std::lock_guard<std::mutex> lock(m_controlMutex);
    if (GetState() != ScannerReady)
        throw IScannerBase::Exception(ErrorText("Scanner is busy!", kSource, __LINE__).c_str());
    LaunchScanThread(m_scanThread, m_state, m_cancel, [this] { ScanThread(); });
}

void CScanner::StopScan()
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    EndScanThread();
}

// Bounded: every exchange with the device has a bounded wait, the receiver looks at its stop request
// every few milliseconds, and after a cancel the worker waits for the stage at most
// kTravelWaitAfterCancel.
void CScanner::EndScanThread()
{
    ::EndScanThread(m_scanThread, m_cancel);
}

void CScanner::ScanThread()
{
    std::shared_ptr<corvelle::CCamera> camera;
    {
        std::lock_guard<std::mutex> lock(m_cameraMutex);
        camera = m_camera;
    }
    RunScanThread(kSource, m_state, [this, &camera] { ScanProcedure(camera); },
                  [&camera] {
                      // A failed scan's image is of no use: the receiver must not go on reading it.
                      if (camera)
                          camera->StopTransfer();
                  });
}

bool CScanner::ScanGeometry::operator==(const ScanGeometry& other) const
{
    return lineCount == other.lineCount && ccdResolution == other.ccdResolution &&
           transportResolution == other.transportResolution;
}

CScanner::ScanGeometry CScanner::ReadScanGeometry()
{
    double linespersec, vmotion, startpos, stoppos;
    ScanGeometry geometry{};
    {
        std::lock_guard<std::recursive_mutex> lock(m_motorController.RecordMutex());
        linespersec = m_motorController.linespersec;
        vmotion = m_motorController.vmotion;
        startpos = m_motorController.startpos;
        stoppos = m_motorController.stoppos;
        geometry.ccdResolution = m_motorController.ccdresolution;
    }
    CheckScanSpeeds(linespersec, vmotion, kSource, __LINE__);
    geometry.transportResolution = linespersec / vmotion * 25.4;
    const double lines = (std::fabs(startpos - stoppos) / 25.4) * geometry.transportResolution;
    // Also refuses not-a-number positions and an infinite resolution: the comparison is false for both.
    if (!(std::isfinite(geometry.transportResolution) && lines < 2147483648.0))
        throw IScannerBase::Exception(
            ErrorText("invalid scan settings: the travel gives no valid line count", kSource, __LINE__).c_str());
    geometry.lineCount = static_cast<int>(lines);
    return geometry;
}

void CScanner::PrepareImage(corvelle::CCamera& camera, const ScanGeometry& geometry)
{
    std::lock_guard<std::mutex> lock(m_cameraMutex);
    camera.PrepareImage(geometry.lineCount, geometry.ccdResolution, geometry.transportResolution);
}

void CScanner::ScanProcedure(const std::shared_ptr<corvelle::CCamera>& camera)
{
    if (!camera)
        throw IScannerBase::Exception(ErrorText("no camera: the scanner has not been opened", kSource, __LINE__).c_str());
    bool motor;
    {
        std::lock_guard<std::recursive_mutex> lock(m_motorController.RecordMutex());
        motor = m_motorController.motorpresent;
    }
    // Unusable settings, or an image that cannot be had, end the scan before the stage moves at all.
    ScanGeometry geometry = ReadScanGeometry();
    PrepareImage(*camera, geometry);

    if (motor && !TravelToStart(m_motorController, m_state, m_cancel))
        return;

    // The line count belongs to the travel just started: the settings dialog may have changed the
    // record while the stage went to the start.
    const ScanGeometry current = ReadScanGeometry();
    if (!(current == geometry))
        PrepareImage(*camera, current);
    camera->StartCapture(current.lineCount, 8);
    WatchAcquisition(*camera, motor);
    m_state = ScannerReady;
}

void CScanner::WatchAcquisition(corvelle::CCamera& camera, bool motor)
{
    bool transferStopped = false;
    Clock::time_point travelDeadline;
    for (;;) {
        if (!m_cancel && camera.IsCapturing()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (m_cancel && !transferStopped) {
            // The device may go on sending; what it sends now belongs to no scan.
            camera.StopTransfer();
            transferStopped = true;
            travelDeadline = Clock::now() + kTravelWaitAfterCancel;
        }
        if (!motor)
            return;
        if (!m_motorController.IsMoving())
            break;
        if (m_cancel && Clock::now() >= travelDeadline) {
            m_motorController.Stop();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TravelToPlace(m_motorController, m_state, m_cancel);
}
