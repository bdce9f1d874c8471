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
    // Arms a capture for a travel of lengthMicrometres; returns 0. Throws "device not open" or
    // "scan in progress / scan error".
    virtual int StartCapture(bool waitForSync, int lengthMicrometres, const CameraStateObserver& stateCallback) = 0;

protected:
    ~ICamera() {}
};
