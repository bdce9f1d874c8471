// The shared stage scan procedure and the scan thread's failure handling.
#include "StageScan.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "IScanner01.h"
#include "CameraState.h"
#include "MotorController.h"
#include "debug_output.h"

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
    if (motorpresent) {
        state = ScannerMovingToStart;
        controller.MoveToStartPos();
        if (camera.prepareCapture)
            camera.prepareCapture();
        do {
            if (cancel) {
                controller.Stop();
                state = ScannerReady;
                return;
            }
        } while (controller.IsMoving());
        if (cancel) {
            controller.Stop();
            state = ScannerReady;
            return;
        }
        controller.MoveToStopPos();
    } else if (camera.prepareCapture) {
        camera.prepareCapture();
    }

    camera.startCapture();

    int cameraState = camera.state();
    while (!cancel) {
        cameraState = camera.state();
        const bool cameraBusy = cameraState == CameraCapturing || cameraState == CameraWaitingForSync;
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
    if (motorpresent) {
        state = ScannerMovingToPlace;
        controller.MoveToPlacePos();
        while (!cancel && controller.IsMoving()) {
        }
    }
    state = cameraFailed ? ScannerFailed : ScannerReady;
}

void RunScanThread(const char* plugin, std::atomic<int>& state, const std::function<void()>& procedure)
{
    try {
        procedure();
    } catch (const std::exception& error) {
        state = ScannerFailed;
        OutputDebugStringA((std::string(plugin) + ": scan failed: " + error.what() + "\n").c_str());
    } catch (...) {
        state = ScannerFailed;
        OutputDebugStringA((std::string(plugin) + ": scan failed\n").c_str());
    }
}

void LaunchScanThread(std::thread& thread, std::atomic<int>& state, std::atomic<bool>& cancel,
                      std::function<void()> scan)
{
    state = ScannerAcquiring;
    cancel = false;
    if (thread.joinable())
        thread.join();
    try {
        thread = std::thread(std::move(scan));
    } catch (...) {
        state = ScannerReady;
        throw;
    }
}

void EndScanThread(std::thread& thread, std::atomic<bool>& cancel)
{
    cancel = true;
    if (thread.joinable())
        thread.join();
}
