// The dual-grabber camera interface that Gemmaris's scanner drives.
//
// Use, as the scan runs it: Open from the host's Open; per scan SetResolution, StartCapture,
// GetState polled until the capture ends, AbortCapture on cancel; GetProgress and
// GetRasterDescriptor at any time; Close. Open again after Close.
#pragma once

#include <functional>

#include "CameraState.h"
#include "lattice/raster.h"

class ICamera {
public:
    virtual void Open() = 0;
    // Arms a capture for a travel of lengthMicrometres; returns 0. The pointer and the second
    // function object are not used. Throws "device not open" or "scan in progress / scan error".
    virtual int StartCapture(bool waitForSync, int lengthMicrometres, void* unused,
                             const CameraStateObserver& stateCallback, const std::function<void()>& unusedCallback) = 0;
    // 0 when a capture (or the wait for the sync marker) was stopped, -1 otherwise.
    virtual int AbortCapture() = 0;
    virtual raster_descriptor_t GetRasterDescriptor() = 0;
    virtual double GetProgress() = 0;
    virtual int GetState() = 0;
    // dpi[0] across the scan line, dpi[1] along the transport; used from the next StartCapture.
    virtual void SetResolution(const double* dpi) = 0;
    virtual void Close() = 0;

protected:
    // Not deleted through the interface: the camera is a module-wide object.
    ~ICamera() {}
};
