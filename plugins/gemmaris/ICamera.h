// The dual-grabber camera interface that Gemmaris's scanner drives.
//
// Use, as the scan runs it: Open from the host's Open; per scan SetResolution, StartCapture,
// GetState polled until the capture ends, AbortCapture on cancel; GetProgress and
// GetRasterDescriptor at any time; Close. Open again after Close.
#pragma once

#include <functional>

#include "IGrabberCamera.h"

class ICamera : public IGrabberCamera {
public:
    virtual void Open() = 0;
    // Arms a capture for a travel of lengthMicrometres; returns 0. The pointer and the second
    // function object are not used. Throws "device not open" or "scan in progress / scan error".
    virtual int StartCapture(bool waitForSync, int lengthMicrometres, void* unused,
                             const CameraStateObserver& stateCallback, const std::function<void()>& unusedCallback) = 0;

protected:
    ~ICamera() {}
};
