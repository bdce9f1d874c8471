// The shared stage scan procedure.
#include "StageScan.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "IScanner01.h"
#include "CameraState.h"
#include "MotorController.h"
#include "StageTravel.h"

// Copies a scan's settings under the record's lock, then runs the scan: stage to the start, camera
// armed while the stage travels, a polling loop until both are done, stage to the place position.
// The stage moves live in TravelToStart and TravelToPlace; the caller watches through the state
// atomic and interrupts through the cancel flag.
ScanSettings ReadScanSettings(CMotorController& controller)
{
    std::lock_guard<std::recursive_mutex> lock(controller.RecordMutex());
    ScanSettings settings;
    settings.motorpresent = controller.motorpresent;
    settings.startpos = controller.startpos;
    settings.stoppos = controller.stoppos;
    settings.linespersec = controller.linespersec;
    settings.vmotion = controller.vmotion;
    settings.ccdresolution = controller.ccdresolution;
    settings.softsync = controller.softsync;
    return settings;
}

void RunStageScan(CMotorController& controller, bool motorpresent, std::atomic<int>& state,
                  const std::atomic<bool>& cancel, const StageScanCamera& camera)
{
    // On false, TravelToStart has already stopped the stage and set ScannerReady, and no capture
    // is armed yet, so returning is enough.
    if (motorpresent) {
        if (!TravelToStart(controller, state, cancel, camera.prepareCapture))
            return;
    } else if (camera.prepareCapture) {
        camera.prepareCapture();
    }

    // With a stage, the travel to the stop position has already been commanded here.
    camera.startCapture();

    int cameraState = CameraIdle;
    while (!cancel) {
        cameraState = camera.state();
        const bool cameraBusy = cameraState == CameraCapturing || cameraState == CameraWaitingForSync;
        // The camera is tested first, so IsMoving is not asked during a capture. Once the camera
        // is done, the loop still waits for the stage, or the place move would be sent in
        // mid-travel.
        if (!cameraBusy && (!motorpresent || !controller.IsMoving()))
            break;
        state = cameraState == CameraCapturing ? ScannerAcquiring
                : cameraState == CameraError   ? ScannerFailed
                                               : ScannerWaiting;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    if (cancel) {
        camera.abortCapture();
        if (motorpresent)
            controller.Stop();
        state = ScannerReady;
        return;
    }

    // A camera that ended in error leaves a broken raster: the scan fails, after the stage is put away.
    const bool cameraFailed = cameraState == CameraError;
    if (motorpresent)
        TravelToPlace(controller, state, cancel);
    // TravelToPlace has overwritten the state, so a camera error seen in the loop must be reported
    // again here.
    state = cameraFailed ? ScannerFailed : ScannerReady;
}
