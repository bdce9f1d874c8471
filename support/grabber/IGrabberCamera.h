// What a grabber plug-in's scanner asks of its camera besides the Open and the capture start, which
// each plug-in's camera interface adds in its own form.
#pragma once

#include "CameraState.h"
#include "lattice/raster.h"

class IGrabberCamera {
public:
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
    ~IGrabberCamera() {}
};
