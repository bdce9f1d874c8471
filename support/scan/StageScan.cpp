// The shared stage scan procedure, in its three phases: the move to the start, the capture, and
// putting the stage away.
#include "StageScan.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "IScanner01.h"
#include "CameraState.h"
#include "MotorController.h"
#include "StageTravel.h"

namespace {

using Clock = std::chrono::steady_clock;

// One scan's parts, as its phases share them.
struct StageScanRun {
    CMotorController& controller;
    bool motorpresent;
    std::atomic<int>& state;
    const std::atomic<bool>& cancel;
    std::atomic<bool>& cutShort;
    const StageScanCamera& camera;
    std::chrono::duration<double> travelTime;
};

// How the watch of a capture ended.
enum class CaptureEnd { Over, Cancelled, SilentCamera, NoSyncMarker };

// What the capture phase leaves to the put-away.
struct CaptureOutcome {
    CaptureEnd end = CaptureEnd::Over;
    int cameraState = CameraIdle;  // the camera's state when the watch ended
    std::string failure;           // SilentCamera and NoSyncMarker: the text, taken before the abort
};

std::string SilentCameraText(const std::pair<int64_t, int64_t>& lines)
{
    return "the camera delivered no lines for " + std::to_string(kSilentCameraLimit.count()) + " s (" +
           std::to_string(lines.first) + " of " + std::to_string(lines.second) + " output lines)";
}

std::string NoSyncMarkerText(bool motorpresent, std::chrono::duration<double> waited, uint64_t tested)
{
    const std::string blocks = "(" + std::to_string(tested) + " blocks tested)";
    if (motorpresent)
        return "no sync marker was seen before the stage ended its travel " + blocks;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", waited.count());
    return "no sync marker was seen within " + std::string(seconds) + " s, the travel's time and " +
           std::to_string(kSilentCameraLimit.count()) + " s more " + blocks;
}

// The camera's text for a capture that lacks lines or failed; empty when it has every line.
std::string CameraShortfall(const StageScanCamera& camera)
{
    return camera.shortfall ? camera.shortfall() : std::string();
}

// The text of a capture given up (empty for one that is not), taken before its abort: `waited` since
// the capture's start.
std::string GivenUpText(const StageScanRun& scan, CaptureEnd end, std::chrono::duration<double> waited)
{
    const StageScanCamera& camera = scan.camera;
    if (end == CaptureEnd::SilentCamera)
        return SilentCameraText(camera.outputLines ? camera.outputLines() : std::pair<int64_t, int64_t>(0, 0));
    if (end == CaptureEnd::NoSyncMarker)
        return NoSyncMarkerText(scan.motorpresent, waited, camera.intake ? camera.intake() : 0);
    return std::string();
}

// The scan's state while its capture is watched.
int WatchedState(int cameraState)
{
    return cameraState == CameraCapturing ? ScannerAcquiring
           : cameraState == CameraError   ? ScannerFailed
                                          : ScannerWaiting;
}

// Whether the stage is at rest, as one pass of the watch sees it: asked at most once ("PR MV"), and
// only when the pass needs to know. Always at rest without a stage.
class StageAtRest {
public:
    explicit StageAtRest(const StageScanRun& scan) : m_scan(scan) {}
    bool operator()()
    {
        if (!m_atRest)
            m_atRest = !m_scan.motorpresent || !m_scan.controller.IsMoving();
        return *m_atRest;
    }

private:
    const StageScanRun& m_scan;
    std::optional<bool> m_atRest;
};

// Whether an armed capture has taken in nothing for kSilentCameraLimit. Never, for a camera that does
// not tell its intake.
class IntakeWatch {
public:
    explicit IntakeWatch(const StageScanCamera& camera)
        : m_camera(camera), m_intake(camera.intake ? camera.intake() : 0), m_lastChange(Clock::now())
    {
    }
    bool Silent()
    {
        if (!m_camera.intake)
            return false;
        const uint64_t now = m_camera.intake();
        if (now != m_intake) {
            m_intake = now;
            m_lastChange = Clock::now();
            return false;
        }
        return Clock::now() - m_lastChange >= kSilentCameraLimit;
    }

private:
    const StageScanCamera& m_camera;
    uint64_t m_intake;
    Clock::time_point m_lastChange;
};

// The start move: with a stage, the move to the start position, readying the capture's buffer while
// the stage moves, then the move to the stop position sent (the travel begins); without one, the
// buffer readied at once. False when a cancel came first: the stage is stopped, the scan cut short
// and ScannerReady.
bool StartMove(const StageScanRun& scan)
{
    bool started = true;
    if (scan.motorpresent)
        started = TravelToStart(scan.controller, scan.state, scan.cancel, scan.camera.prepareCapture, &scan.cutShort);
    else if (scan.camera.prepareCapture)
        scan.camera.prepareCapture();
    return started;
}

// The capture: arms it, then watches camera and stage every millisecond, writing the scan's state,
// until the capture is over and the stage at rest, the host cancels, or the capture is given up: a
// silent camera with the stage at rest, or no sync marker by the end of the travel.
CaptureOutcome Capture(const StageScanRun& scan)
{
    scan.camera.startCapture();
    const Clock::time_point captureStarted = Clock::now();
    // How long a capture without a stage may wait for its sync marker: its travel and then as long as
    // a silent camera.
    const std::chrono::duration<double> syncWait = scan.travelTime + kSilentCameraLimit;
    IntakeWatch intake(scan.camera);
    CaptureOutcome outcome;
    bool watching = true;
    while (watching && !scan.cancel) {
        const int cameraState = scan.camera.state();
        outcome.cameraState = cameraState;
        StageAtRest stageAtRest(scan);
        if (cameraState != CameraCapturing && cameraState != CameraWaitingForSync) {
            watching = !stageAtRest();
        } else if (cameraState == CameraWaitingForSync &&
                   (scan.motorpresent ? stageAtRest() : Clock::now() - captureStarted >= syncWait)) {
            // The marker comes during the travel or never: the blocks tested for it are intake, so the
            // silent-camera limit does not end this wait.
            outcome.end = CaptureEnd::NoSyncMarker;
            watching = false;
        } else if (intake.Silent() && stageAtRest()) {
            // Nothing more will come by waiting: the lines of the travel are over.
            outcome.end = CaptureEnd::SilentCamera;
            watching = false;
        }
        if (watching) {
            scan.state = WatchedState(cameraState);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (scan.cancel)
        outcome.end = CaptureEnd::Cancelled;
    else
        outcome.failure = GivenUpText(scan, outcome.end, Clock::now() - captureStarted);
    return outcome;
}

// The put-away, as the capture ended. A cancel aborts the capture and stops the stage where it is; a
// capture given up is aborted; otherwise, and after that, the stage goes to the place position. Then
// the scan fails with the capture's text: the silent camera's or the missing marker's, else the
// camera's shortfall (what failed, or the lines missing; also after a cancel that came once the
// capture had completed), and otherwise ends in ScannerReady (ScannerFailed for a camera error that
// left no text).
void PutAway(const StageScanRun& scan, const CaptureOutcome& outcome)
{
    const StageScanCamera& camera = scan.camera;
    std::string failure = outcome.failure;
    if (outcome.end == CaptureEnd::Cancelled) {
        // A capture that completed before the stop keeps its image and its 100.
        const bool completed = camera.abortCapture() != 0 && camera.state() == CameraIdle;
        if (!completed)
            scan.cutShort = true;
        if (scan.motorpresent)
            scan.controller.Stop();
        if (completed)
            failure = CameraShortfall(camera);
    } else {
        const bool givenUp = outcome.end == CaptureEnd::SilentCamera || outcome.end == CaptureEnd::NoSyncMarker;
        if (givenUp)
            camera.abortCapture();
        if (scan.motorpresent)
            TravelToPlace(scan.controller, scan.state, scan.cancel);
        if (!givenUp)
            failure = CameraShortfall(camera);
    }
    if (!failure.empty())
        ThrowScannerError(failure);
    const bool cameraFailed = outcome.end != CaptureEnd::Cancelled && outcome.cameraState == CameraError;
    scan.state = cameraFailed ? ScannerFailed : ScannerReady;
}

}  // namespace

void RunStageScan(CMotorController& controller, bool motorpresent, std::atomic<int>& state,
                  const std::atomic<bool>& cancel, std::atomic<bool>& cutShort, const StageScanCamera& camera,
                  std::chrono::duration<double> travelTime)
{
    const StageScanRun scan{controller, motorpresent, state, cancel, cutShort, camera, travelTime};
    if (StartMove(scan))
        PutAway(scan, Capture(scan));
}
