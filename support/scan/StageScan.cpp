// The shared stage scan procedure.
#include "StageScan.h"

#include <chrono>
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
    throw IScannerBase::Exception(text.c_str());
}

// Throws the camera's text when its completed capture lacks lines.
void ThrowShortfall(const StageScanCamera& camera)
{
    if (!camera.shortfall)
        return;
    const std::string text = camera.shortfall();
    if (!text.empty())
        throw IScannerBase::Exception(text.c_str());
}

}  // namespace

void RunStageScan(CMotorController& controller, bool motorpresent, std::atomic<int>& state,
                  const std::atomic<bool>& cancel, std::atomic<bool>& cutShort, const StageScanCamera& camera)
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
    uint64_t intake = camera.intake ? camera.intake() : 0;
    Clock::time_point lastIntake = Clock::now();
    bool silent = false;
    while (!cancel) {
        cameraState = camera.state();
        const bool cameraBusy = cameraState == CameraCapturing || cameraState == CameraWaitingForSync;
        if (!cameraBusy && (!motorpresent || !controller.IsMoving()))
            break;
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

    if (silent) {
        const std::pair<int64_t, int64_t> lines =
            camera.outputLines ? camera.outputLines() : std::pair<int64_t, int64_t>(0, 0);
        camera.abortCapture();
        if (motorpresent)
            TravelToPlace(controller, state, cancel);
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
