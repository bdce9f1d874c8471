// The scan procedure that the grabber plug-ins with a stage share: the start move, the capture while
// the stage travels, then the put-away to the place position.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

class CMotorController;

// The camera as the scan procedure drives it. Each plug-in hands its own operations in, so that what
// it gives its camera (a line count, a length) stays its own.
struct StageScanCamera {
    // May be empty. Makes the coming capture's buffer ready, asking the cancel flag as it goes; run
    // while the stage moves to the start (at once without a stage), because once the stage travels a
    // page that the acquisition touches first costs it time.
    std::function<void()> prepareCapture;
    std::function<void()> startCapture;  // sets the resolutions and arms the capture
    std::function<int()> state;          // the CameraState
    std::function<int()> abortCapture;   // 0 when it stopped an armed capture, else -1
    // Blocks (or pairs) the armed capture has taken in so far: copied, merged or tested for the sync
    // marker. Any count that changes will do; empty: no bound on a silent camera.
    std::function<uint64_t()> intake;
    // The capture's output lines: (done, in all), for the text of a capture that cannot finish.
    std::function<std::pair<int64_t, int64_t>()> outputLines;
    // May be empty. For a completed capture, the text telling the lines that the grabber did not
    // deliver; empty when every line came.
    std::function<std::string()> shortfall;
};

// How long an armed capture may take in nothing while the stage is at rest (or there is none) before
// the scan gives it up.
constexpr std::chrono::seconds kSilentCameraLimit(5);

// Runs one scan on the scan thread, writing the ScannerState into `state` as it goes, in three
// phases: the start move (the stage to the start position, the capture's buffer readied meanwhile,
// then the travel to the stop position sent), the capture (armed, then watched every millisecond,
// the stage asked at most once a pass) and the put-away (the stage to the place position).
// `cancel` is looked at after every stage query (bounded by the controller's read deadline) and
// every millisecond while the camera works; a cancelled scan aborts the capture, stops the stage (one
// ESC) and ends in ScannerReady, having set `cutShort` first when its capture had not completed (a
// stop after the capture leaves the whole image as it is). A cancel during the put-away ends the
// wait for the stage; its move to the place position runs on.
// A capture that ended in CameraError fails the scan with the camera's text of what failed once the
// stage is put away; a completed capture that lacks lines throws the camera's shortfall text once the
// stage is put away (also when the scan is cancelled after the capture completed): its image, with
// those lines zero, stays for a host that wants to look at it.
// A capture that has taken in nothing for kSilentCameraLimit while the stage is at rest is aborted,
// the stage put away, and "the camera delivered no lines for 5 s (N of M output lines)" thrown.
// A capture still waiting for its sync marker when the travel is over (the stage at rest; without a
// stage, `travelTime` and kSilentCameraLimit after the capture's start) is aborted, the stage put
// away, and "no sync marker was seen before the stage ended its travel (N blocks tested)" thrown
// ("... within S s, the travel's time and 5 s more (...)" without a stage).
// Errors pass to the caller; the caller's FailedScanCleanUp stops the stage a failure leaves moving.
void RunStageScan(CMotorController& controller, bool motorpresent, std::atomic<int>& state,
                  const std::atomic<bool>& cancel, std::atomic<bool>& cutShort, const StageScanCamera& camera,
                  std::chrono::duration<double> travelTime);
