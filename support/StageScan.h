// The scan procedure that the grabber plug-ins with a stage share: stage to the start, travel and
// capture, then the stage to the place position. The scan thread's handling comes with it.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "ScanThread.h"

class CMotorController;

// The settings a scan reads, taken together under the record's lock: the settings dialog may write
// the record while a scan runs.
struct ScanSettings {
    bool motorpresent;
    double startpos, stoppos;  // mm
    double linespersec;        // camera lines per second
    double vmotion;            // mm/s
    double ccdresolution;      // dpi along the sensor
    bool softsync;
};
ScanSettings ReadScanSettings(CMotorController& controller);

// The camera as the scan procedure drives it. Each plug-in hands its own operations in, so that what
// it gives its camera (a line count, a length) stays its own.
struct StageScanCamera {
    // May be empty. Makes the coming capture's buffer ready, asking the cancel flag as it goes; run
    // while the stage moves to the start (at once without a stage), because once the stage travels a
    // page that the acquisition touches first costs it time.
    std::function<void()> prepareCapture;
    std::function<void()> startCapture;  // sets the resolutions and arms the capture
    std::function<int()> state;          // the CameraState
    std::function<void()> abortCapture;
};

// Runs one scan on the scan thread, from the move to the start position to the place position,
// writing the ScannerState into `state` as it goes. `cancel` is looked at after every stage query
// (bounded by the controller's read deadline) and every millisecond while the camera works; a
// cancelled scan aborts the capture, stops the stage and ends in ScannerReady. A capture that ended
// in CameraError ends the scan in ScannerFailed once the stage is put away. Errors pass to the caller.
void RunStageScan(CMotorController& controller, bool motorpresent, std::atomic<int>& state,
                  const std::atomic<bool>& cancel, const StageScanCamera& camera);
