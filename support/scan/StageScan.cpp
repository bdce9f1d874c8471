// The shared stage scan procedure.
#include "StageScan.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "IScanner01.h"
#include "CameraState.h"
#include "MotorController.h"
#include "StageTravel.h"

namespace {

[[noreturn]] void ThrowSilentCamera(const std::pair<int64_t, int64_t>& lines)
{
    const std::string text = "the camera delivered no lines for " + std::to_string(kSilentCameraLimit.count()) +
                             " s (" + std::to_string(lines.first) + " of " + std::to_string(lines.second) +
                             " output lines)";
    ThrowScannerError(text);
}

[[noreturn]] void ThrowNoSyncMarker(bool motorpresent, std::chrono::duration<double> waited, uint64_t tested)
{
    const std::string blocks = "(" + std::to_string(tested) + " blocks tested)";
    if (motorpresent)
        ThrowScannerError("no sync marker was seen before the stage ended its travel " + blocks);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", waited.count());
    ThrowScannerError("no sync marker was seen within " + std::string(seconds) + " s, the travel's time and " +
                      std::to_string(kSilentCameraLimit.count()) + " s more " + blocks);
}

// Throws the camera's text when its completed capture lacks lines.
void ThrowShortfall(const StageScanCamera& camera)
{
    if (!camera.shortfall)
        return;
    const std::string text = camera.shortfall();
    if (!text.empty())
        ThrowScannerError(text);
}

}  // namespace

void RunStageScan(CMotorController& controller, bool motorpresent, std::atomic<int>& state,
                  const std::atomic<bool>& cancel, std::atomic<bool>& cutShort, const StageScanCamera& camera,
                  std::chrono::duration<double> travelTime)
{
    using Clock = std::chrono::steady_clock;
    if (motorpresent) {
        if (!TravelToStart(controller, state, cancel, camera.prepareCapture, &cutShort))
            return;
    } else if (camera.prepareCapture) {
        camera.prepareCapture();
    }

    camera.startCapture();

    int cameraState = CameraIdle;
    const Clock::time_point captureStarted = Clock::now();
    // How long a capture without a stage may wait for its sync marker: its travel and then as long as
    // a silent camera.
    const std::chrono::duration<double> syncWait = travelTime + kSilentCameraLimit;
    uint64_t intake = camera.intake ? camera.intake() : 0;
    Clock::time_point lastIntake = Clock::now();
    bool silent = false;
    bool noMarker = false;
    while (!cancel) {
        cameraState = camera.state();
        const bool cameraBusy = cameraState == CameraCapturing || cameraState == CameraWaitingForSync;
        if (!cameraBusy && (!motorpresent || !controller.IsMoving()))
            break;
        // The marker comes during the travel or never: the blocks tested for it are intake, so the
        // silent-camera limit does not end this wait.
        if (cameraState == CameraWaitingForSync &&
            (motorpresent ? !controller.IsMoving() : Clock::now() - captureStarted >= syncWait)) {
            noMarker = true;
            break;
        }
        if (cameraBusy && camera.intake) {
            const uint64_t now = camera.intake();
            if (now != intake) {
                intake = now;
                lastIntake = Clock::now();
            } else if (Clock::now() - lastIntake >= kSilentCameraLimit && (!motorpresent || !controller.IsMoving())) {
                // Nothing more will come by waiting: the lines of the travel are over.
                silent = true;
                break;
            }
        }
        state = cameraState == CameraCapturing ? ScannerAcquiring
                : cameraState == CameraError   ? ScannerFailed
                                               : ScannerWaiting;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    if (cancel) {
        // A capture that completed before the stop keeps its image and its 100.
        const bool completed = camera.abortCapture() != 0 && camera.state() == CameraIdle;
        if (!completed)
            cutShort = true;
        if (motorpresent)
            controller.Stop();
        if (completed)
            ThrowShortfall(camera);
        state = ScannerReady;
        return;
    }

    if (silent || noMarker) {
        const std::pair<int64_t, int64_t> lines =
            camera.outputLines ? camera.outputLines() : std::pair<int64_t, int64_t>(0, 0);
        const uint64_t tested = camera.intake ? camera.intake() : 0;
        const std::chrono::duration<double> waited = Clock::now() - captureStarted;
        camera.abortCapture();
        if (motorpresent)
            TravelToPlace(controller, state, cancel);
        if (noMarker)
            ThrowNoSyncMarker(motorpresent, waited, tested);
        ThrowSilentCamera(lines);
    }

    // A camera that ended in error leaves a broken raster, and one that did not get every line an
    // incomplete one: the scan fails with the camera's text (what failed, or the lines missing), after
    // the stage is put away.
    const bool cameraFailed = cameraState == CameraError;
    if (motorpresent)
        TravelToPlace(controller, state, cancel);
    ThrowShortfall(camera);
    state = cameraFailed ? ScannerFailed : ScannerReady;
}
