// Ferrolin's line-scan camera on one frame grabber: the module-wide g_camera and its thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "FailureRun.h"
#include "GrabberCamera.h"
#include "GrabberLines.h"
#include "IMVCamera.h"
#include "lattice/raster.h"

// The one camera of the module (g_camera), built on the grabber capture core. Open, Close and
// GetRasterDescriptor come from host threads, SetResolution, StartCapture, GetState and AbortCapture
// from the scan thread, the rest from anywhere; the acquisition thread is the camera's own. Every
// scanner of the module may call it: its operations take turns (the core's operation lock).
class CCamera : public GrabberCamera<IMVCamera> {
public:
    CCamera();
    ~CCamera();

    void Open(IConfiguration& configuration) override;
    int StartCapture(bool waitForSync, int lineCount, const CameraStateObserver& observer) override;
    int AbortCapture() override;
    void Close() override;

    libutil::vector2t_t<int> GetImageSize();

    // Throws what a capture of lineCount lines would fail on if it started now ("device not open", "scan
    // in progress / scan error", an unusable raster, "not enough memory for a raster of N lines (B
    // bytes)"), so that a scan finds it before its stage moves. Scan thread.
    void CheckCapture(int lineCount);

    // Makes the raster of a coming capture of lineCount lines ready ahead of its start: when the held
    // buffer has another byte size, maps one of the right size and has the kernel back every page, so
    // that the capture takes it and its copy never waits for a page. The held buffer and the descriptor
    // stay as they are until the capture starts. Scan thread, before the stage travels; stop is asked
    // between slices and abandons the preparation. Quietly does nothing where it cannot help (no
    // device, no memory to spare): the capture start then allocates as usual.
    void PrepareCapture(int lineCount, const std::function<bool()>& stop);

    // Handles one good block as the acquisition thread does: sync test, or the copy to the lines its
    // frame number gives (clearing those of blocks that did not come) and the completion, under the
    // capture lock, then the observer; true when it completed the raster. A block that finished
    // before the capture started is handed back untouched. Public for the benchmark; the acquisition
    // thread is its caller.
    bool HandleBlock(const AcquiredBlock& block);
    // The sync test on a block: true when the mean of the sync window reaches the threshold.
    static bool PassesSyncTest(const AcquiredBlock& block, double threshold);

    double SyncThreshold();

private:
    // The raster of a capture of lineCount lines on device's camera, and its byte size; throws the
    // capture start's messages for an unusable size.
    static uint64_t PlanRaster(mvIMPACT::acquire::Device* device, int lineCount, raster_descriptor_t& raster);
    void AcquisitionThread();
    void HandleRequest(mvIMPACT::acquire::FunctionInterface& functions, int number, FailureRun& failures);
    // A request that brought no usable block, for `reason` ("request result Error", ...); `frame` its
    // "FrameNr" when it has one (-1: none).
    void CountFailedRequest(FailureRun& failures, const std::string& reason, int64_t frame = -1);
    // The raster is complete: CameraIdle, progress 100, the log.
    void CompleteCapture() REQUIRES(m_capture.CaptureMutex());
    void Teardown(mvIMPACT::acquire::FunctionInterface& functions, int held);

    double m_syncThreshold GUARDED_BY(m_capture.CaptureMutex());
};

extern CCamera g_camera;

// Appends one message to the diagnostic log "C:\temp\debug.txt" (see drivepath.h for where that
// lies); dropped when the file cannot be written.
void WriteDebugLog(const std::string& message);
