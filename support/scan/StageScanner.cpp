// The grabber plug-ins' stage scanner: opens stage and camera, and runs each scan on a thread of its own.
#include "StageScanner.h"

#include <chrono>
#include <cmath>

#include "FailedScanCleanUp.h"
#include "MyGuiDialog.h"
#include "SettingsLocation.h"
#include "StageSettingsCheck.h"
#include "qvapi/exception.h"

StageScanner::StageScanner(StageScannerParts& parts)
    : m_parts(parts),
      m_configuration(),
      m_motorController(m_configuration),
      m_state(ScannerCreated),
      m_worker(m_parts.names.source, m_state),
      m_scanCancelled(false)
{
}

StageScanner::~StageScanner()
{
    MutexLock lock(m_controlMutex);
    m_worker.Stop();
    m_parts.Forget(*this);
}

int StageScanner::GetInterfaceVersion() { return 1; }
std::string StageScanner::GetDescription() { return m_parts.names.description; }
std::string StageScanner::GetEmptyText() { return std::string(); }
int StageScanner::GetState() { return m_state; }
int StageScanner::GetZero() { return 0; }
void StageScanner::DoNothing() {}
double StageScanner::GetProgress()
{
    // A scan stopped before its capture completed is no finished one, though the camera may still
    // hold the previous scan's 100. A stop after the capture leaves the whole image and its 100.
    return m_scanCancelled ? 0.0 : m_parts.CameraProgress();
}
raster_descriptor_t StageScanner::GetRasterDescriptor() { return m_parts.GetRasterDescriptor(); }

bool StageScanner::ShowSettingsDialog(wxWindow* parent)
{
    return ShowStageSettingsDialog(m_motorController, parent);
}

void StageScanner::Open()
{
    MutexLock lock(m_controlMutex);
    // Reloading the settings and reopening the camera under a running scan would pull both away
    // from it: the scan is stopped first, as StopScan would.
    m_worker.Stop();
    try {
        if (!LoadConfigurationFile(m_configuration, m_parts.names.settingsFile))
            m_parts.ThrowError(kProgramDataUndefined);
        m_motorController.Initialize();
        m_parts.OpenCamera(m_configuration);
    } catch (const qvapi::Exception& error) {
        ThrowScannerError(error.what());
    } catch (const SettingsValueError& error) {
        ThrowScannerError(SettingsValueErrorText(m_configuration, error));
    }
    m_state = ScannerReady;
}

void StageScanner::Close()
{
    MutexLock lock(m_controlMutex);
    // Closing the camera frees the raster that a running scan fills: stop the scan first.
    m_worker.Stop();
    m_motorController.Save(m_configuration);
    m_parts.CloseCamera();
}

void StageScanner::StartScan()
{
    MutexLock lock(m_controlMutex);
    if (GetState() != ScannerReady)
        m_parts.ThrowError("Scanner is busy!");
    m_scanCancelled = false;
    m_worker.Start([this] { ScanProcedure(); });
}

void StageScanner::StopScan()
{
    MutexLock lock(m_controlMutex);
    m_worker.Stop();
}

void StageScanner::ScanProcedure()
{
    // Unusable settings, and a capture that could not start, end the scan before the stage moves at all.
    const StageSnapshot planned = m_motorController.Snapshot();
    try {
        CheckStageSettings(planned);
    } catch (const SettingsValueError& error) {
        // Open, which names the store's file, stops the scan first: the name holds still meanwhile.
        ThrowScannerError(SettingsValueErrorText(m_configuration, error));
    }
    const int plannedExtent = m_parts.CaptureExtent(planned);
    const double plannedResolution[2] = {planned.ccdresolution, planned.TransportResolution()};
    m_parts.CheckCapture(plannedResolution, plannedExtent);

    StageScanCamera camera = m_parts.ScanOperations();
    // Set once this scan's capture is armed: the module's camera may be capturing for another scanner
    // of the module, whose capture a failure of this scan must leave alone.
    bool captureArmed = false;
    FailedScanCleanUp failure(m_state, m_parts.names.source);
    if (planned.motorpresent)
        failure.WatchStage(m_motorController);
    // A failed scan's capture is of no use; one that completed keeps its image.
    failure.ThenCleanUp([&captureArmed, abortCapture = camera.abortCapture] {
        if (captureArmed)
            abortCapture();
    });
    camera.prepareCapture = [this, planned, plannedExtent] {
        const double resolution[2] = {planned.ccdresolution, planned.TransportResolution()};
        m_parts.PrepareCapture(resolution, plannedExtent, [this] { return m_worker.Cancelled(); });
    };
    camera.startCapture = [this, &captureArmed] {
        // Read again: the settings dialog may have changed the record while the stage moved.
        const StageSnapshot settings = m_motorController.Snapshot();
        const int extent = m_parts.CaptureExtent(settings);
        const double resolution[2] = {settings.ccdresolution, settings.TransportResolution()};
        m_parts.StartCapture(resolution, settings.softsync, extent);
        captureArmed = true;
    };
    const std::chrono::duration<double> travelTime(std::fabs(planned.startpos - planned.stoppos) / planned.vmotion);
    RunStageScan(m_motorController, planned.motorpresent, m_state, m_worker.CancelFlag(), m_scanCancelled,
                 camera, travelTime);
}
