// The frame-grabber camera interface that Ferrolin's scanner drives.
//
// Use, as the scan runs it: Open(store) from the host's Open; per scan SetResolution, StartCapture,
// GetState polled until the capture ends, AbortCapture on cancel; GetProgress and
// GetRasterDescriptor at any time; Close. Open again after Close.
//
// Open takes the settings store of the scanner that opens the camera and reads "sync_threshold"
// from it (default "128", a strict integer, else SettingsValueError, a boost::bad_lexical_cast,
// before any device is touched). The camera keeps no pointer to the store or the scanner, so a
// scanner may be deleted at any time without leaving the camera a dangling reference.
//
// GetRasterDescriptor returns a copy taken under the camera's capture lock, so the host never reads
// a descriptor half rewritten by a capture start.
#pragma once

#include "IGrabberCamera.h"

class IConfiguration;

class IMVCamera : public IGrabberCamera {
public:
    virtual void Open(IConfiguration& configuration) = 0;
    // Arms a capture of lineCount lines; returns 0. Throws "device not open" or
    // "scan in progress / scan error".
    virtual int StartCapture(bool waitForSync, int lineCount, const CameraStateObserver& observer) = 0;

protected:
    ~IMVCamera() {}
};
