// The states a frame-grabber camera reports, shared by the grabber plug-ins' cameras.
#pragma once

#include <functional>

// Values reported by a camera's GetState().
enum CameraState : int {
    CameraIdle = 0,
    CameraCapturing = 1,
    CameraWaitingForSync = 2,
    CameraError = 5,
};

// Called on the acquisition thread, without the camera's lock, with the new CameraState.
using CameraStateObserver = std::function<void(int)>;
