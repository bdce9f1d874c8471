// Ferrolin's line-scan camera on one frame grabber: the module-wide g_camera and its thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "FramePlacement.h"
#include "GrabberLines.h"
#include "IMVCamera.h"
#include "RasterBuffers.h"
#include "lattice/raster.h"

namespace mvIMPACT {
namespace acquire {
class Device;
class DeviceManager;
class FunctionInterface;
}  // namespace acquire
}  // namespace mvIMPACT

// The one camera of the module (g_camera). Open, Close and GetRasterDescriptor come from host
// threads, SetResolution, StartCapture, GetState and AbortCapture from the scan thread, the rest
// from anywhere; the acquisition thread is the camera's own. Open and Close must not overlap.
class CCamera : public IMVCamera {
public:
    CCamera();
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    void Open(IConfiguration& configuration) override;
    int StartCapture(bool waitForSync, int lineCount, const CameraStateObserver& observer) override;
    int AbortCapture() override;
    raster_descriptor_t GetRasterDescriptor() override;
    double GetProgress() override;
    int GetState() override;
    void SetResolution(const double* dpi) override;
    void Close() override;

    libutil::vector2t_t<int> GetImageSize();

    // Makes the raster of a coming capture of lineCount lines ready ahead of its start: when the held
    // buffer has another byte size, maps one of the right size and has the kernel back every page, so
    // that the capture takes it and its copy never waits for a page. The held buffer and the descriptor
    // stay as they are until the capture starts. Scan thread, before the stage travels; stop is asked
    // between slices and abandons the preparation. Quietly does nothing where it cannot help (no
    // device, no memory to spare): the capture start then allocates as usual.
    void PrepareCapture(int lineCount, const std::function<bool()>& stop);

    // Handles one good block as the acquisition thread does: sync test, or the copy to the lines its
    // frame number gives (clearing those of blocks that did not come) and the completion, under the
    // capture lock, then the observer; true when it completed the raster. Public for the benchmark;
    // the acquisition thread is its caller.
    bool HandleBlock(const AcquiredBlock& block);
    // The sync test on a block: true when the mean of the sync window reaches the threshold.
    static bool PassesSyncTest(const AcquiredBlock& block, double threshold);

    double SyncThreshold() const { return m_syncThreshold; }

    // Blocks the running (or last) capture has taken in: copied, or tested for the sync marker. A
    // scan watches it to tell a camera that has stopped delivering. Any thread.
    uint64_t CaptureIntake() const { return m_intake; }
    // The running (or last) capture's raster lines: (filled or found missing, in all). Any thread.
    std::pair<int64_t, int64_t> CaptureOutputLines();
    // For a completed capture that lacks lines, "the frame grabber did not deliver N of M lines (first
    // missing: line K)"; empty when every line came. Any thread.
    std::string CaptureShortfall();

private:
    // The raster of a capture of lineCount lines on device's camera, and its byte size; throws the
    // capture start's messages for an unusable size.
    uint64_t PlanRaster(mvIMPACT::acquire::Device* device, int lineCount, raster_descriptor_t& raster);
    void StartAcquisitionThread();
    void StopAcquisitionThread();
    void AcquisitionThread();
    void HandleRequest(mvIMPACT::acquire::FunctionInterface& functions, int number, int& errorCount);
    // A request that brought no usable block; `frame` its "FrameNr" when it has one (-1: none).
    void CountFailedRequest(int& errorCount, int64_t frame = -1);
    // The raster is complete: CameraIdle, progress 100, the log. Under the capture lock.
    void CompleteCapture();
    void Teardown(mvIMPACT::acquire::FunctionInterface& functions, int held);
    void DropDevice();
    void Notify(int state);

    std::atomic<double> m_progress;
    mvIMPACT::acquire::Device* m_device;
    std::shared_ptr<mvIMPACT::acquire::DeviceManager> m_deviceManager;
    double m_syncThreshold;
    std::atomic<bool> m_terminate;
    std::atomic<int32_t> m_state;
    std::thread m_acquisitionThread;
    raster_descriptor_t m_raster;
    RasterBuffers m_buffers;  // the pixels m_raster's data points to, and those prepared for the next start
    CameraStateObserver m_onStateChange;
    double m_resolution[2];
    FramePlacement m_placement;  // where the running capture's blocks go
    std::atomic<uint64_t> m_intake;
    std::mutex m_captureMutex;
};

extern CCamera g_camera;

// Appends one message to the diagnostic log "C:\temp\debug.txt" (see drivepath.h for where that
// lies); dropped when the file cannot be written.
void WriteDebugLog(const std::string& message);
