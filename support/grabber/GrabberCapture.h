// The capture core every frame-grabber camera is built on: its grabbers, its acquisition thread, the
// capture's state, progress, raster and placement, the state observer, and the request pool's limits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CameraState.h"
#include "FramePlacement.h"
#include "Locking.h"
#include "RasterBuffers.h"
#include "lattice/raster.h"

namespace mvIMPACT {
namespace acquire {
class Device;
class DeviceManager;
class FunctionInterface;
}  // namespace acquire
}  // namespace mvIMPACT

// The request queue of every grabber: the pool holds a time of lines, not a count (all but one
// request queued while the camera is open, so that the acquisition thread may fall that far behind
// before the grabber loses a block), and never fewer requests than the smallest pool; and the longest
// wait for a block.
constexpr double kGrabberQueueSeconds = 0.020;
constexpr int kGrabberMinRequestCount = 16;
constexpr int kGrabberWaitMilliseconds = 500;

// The requests of a pool that holds kGrabberQueueSeconds of lines at `lineRate` lines per second in
// blocks of `blockLines` lines (32 when the grabber does not tell), with one request held by the
// acquisition thread and one more for a block waiting for its partner: at least
// kGrabberMinRequestCount, at most `largest` (the library's limit; 0: none).
int GrabberRequestCount(double lineRate, int blockLines, int largest);

// The text of the exception being handled (inside a catch block): its what(), or "unknown exception".
std::string CurrentExceptionText();

// Resets a grabber's request queue and drains it, unlocking every request it hands back (a drained
// request left locked would be lost to the next Open); `drained` (may be empty) is told each one's
// number before its unlock. Bounded, so that a library that kept answering could not hold Open or
// Close for ever. Lets the library's exceptions through. Acquisition thread, as it ends.
void DrainRequestQueue(mvIMPACT::acquire::FunctionInterface& functions, const std::function<void(int)>& drained);

// One camera's capture core. The camera that holds it keeps what is its own: how many grabbers and
// how they are set up, how a block is taken in, the raster's geometry and the error texts.
//
// Threads: Open's and Close's members come from host threads, the capture start's (StartRefusal,
// Arm, PrepareRaster) from the scan thread, the rest from any thread, the acquisition thread above
// all. Two locks: the operation lock, which the camera holds around each of its own operations (Open,
// Close, a capture's start and its checks), so that the scanners of one module, which share the
// module's camera, never run two at once; and the capture lock, which guards the capture (the
// acquisition thread holds it while it takes in one block, see Change). The operation lock comes
// first; the acquisition thread never takes it (Open and Close wait for that thread while they hold
// it).
class GrabberCapture {
public:
    // Why a capture cannot start: no device open, or a capture already armed (or failed).
    enum class Refusal { None, NotOpen, Busy };

    GrabberCapture();
    // Stops the acquisition thread should its camera not have closed; the devices stay as they are.
    ~GrabberCapture();
    GrabberCapture(const GrabberCapture&) = delete;
    GrabberCapture& operator=(const GrabberCapture&) = delete;

    // The two locks, for the camera's own operations and for what the camera keeps of a capture.
    Mutex& OperationMutex() RETURN_CAPABILITY(m_operationMutex) { return m_operationMutex; }
    Mutex& CaptureMutex() RETURN_CAPABILITY(m_captureMutex) { return m_captureMutex; }

    // The grabber library's device manager, made on first use. Open's thread.
    mvIMPACT::acquire::DeviceManager& DeviceManager() REQUIRES(m_operationMutex);
    // The camera's line rate in lines per second, from which the next Open sizes the request pools
    // (the settings' default until set). Open's thread, before the Open.
    void SetLineRate(double linesPerSecond) { m_lineRate = linesPerSecond; }
    // The request pool of `device` for this line rate and the device's block height (see
    // GrabberRequestCount), within the library's limit for the device. Acquisition thread, as it sets
    // its grabbers up; lets the library's exceptions through.
    int RequestPoolSize(mvIMPACT::acquire::Device* device);
    // Closes the devices of an earlier Open, then idle, no progress, 300 dpi both ways. Throws the
    // first failure of a close; every device is tried.
    void ResetForOpen() REQUIRES(m_operationMutex) EXCLUDES(m_captureMutex);
    // Closes the devices of an earlier Open (if any), swallowing failures: for a failure already on
    // its way out.
    void CloseDevicesQuietly() noexcept REQUIRES(m_operationMutex) EXCLUDES(m_captureMutex);
    // Keeps `devices` as the camera's, opens each in turn, then runs `setUp` on each, and starts the
    // acquisition thread on `body`. On any failure the camera keeps no device (a capture armed on it
    // would have no thread to ever finish it), and the failure goes on.
    void OpenDevices(const std::vector<mvIMPACT::acquire::Device*>& devices,
                     const std::function<void(mvIMPACT::acquire::Device*)>& setUp, std::function<void()> body)
        REQUIRES(m_operationMutex) EXCLUDES(m_captureMutex);
    // Stops the acquisition thread and joins it, also one that ended by itself. Bounded by the
    // thread's one wait (kGrabberWaitMilliseconds a grabber) plus its queue's bounded teardown.
    void StopAcquisition() REQUIRES(m_operationMutex);
    // Stops the thread, frees the raster's buffers, closes every device and lets the device manager
    // go. Throws the first close failure.
    void Close() REQUIRES(m_operationMutex) EXCLUDES(m_captureMutex);
    // Device `index` of those OpenDevices kept; null while the camera is not open. What it points to
    // stays open while the operation lock is held (or the acquisition thread runs).
    mvIMPACT::acquire::Device* Device(size_t index) EXCLUDES(m_captureMutex);
    // True once the acquisition thread is asked to end. Acquisition thread.
    bool StopRequested() const { return m_terminate; }

    // NotOpen, Busy or None for a capture start now. Scan thread.
    Refusal StartRefusal() EXCLUDES(m_captureMutex);
    // Arms a capture into `raster` (its data aside) of `bytes`, whose lines sum linesPerRasterLine
    // camera lines each: under the lock, refuses as StartRefusal does, else takes the buffer (see
    // RasterBuffers::TakeFor; one that cannot be had throws "not enough memory for a raster of N lines
    // (B bytes)"), the raster, the observer, no progress, a new placement and intake, the time of the
    // start (see FinishedBeforeStart), runs `armOwn` (may be empty) for the camera's own part, and sets
    // the state last, so that the acquisition thread sees a complete set-up. Scan thread.
    Refusal Arm(const raster_descriptor_t& raster, uint64_t bytes, int64_t linesPerRasterLine, bool waitForSync,
                const CameraStateObserver& observer, const std::function<void()>& armOwn = {})
        EXCLUDES(m_captureMutex);
    // Throws "not enough memory for a raster of N lines (B bytes)" unless a raster of `lines` and
    // `bytes` can be had now: the held or the prepared buffer has that size, or one can be mapped (and
    // is given back at once). For a capture start still to come: a scan asks before its stage moves.
    // Scan thread.
    void CheckRasterMemory(int64_t lines, uint64_t bytes) EXCLUDES(m_captureMutex);
    // Makes a raster of `bytes` ready ahead of a capture start (see RasterBuffers::Prefaulted), taking
    // the lock only to look and to store: when neither the held nor an earlier prepared buffer has that
    // size, one is mapped and prefaulted meanwhile. Scan thread.
    void PrepareRaster(uint64_t bytes, const std::function<bool()>& stop) EXCLUDES(m_captureMutex);
    // Stops a capture that is armed (capturing or waiting for the sync marker): CameraIdle, no
    // progress, 0; -1 when none is armed.
    int Abort() REQUIRES(m_captureMutex);

    // A copy of the raster's descriptor, taken under the lock, so the host never reads one half
    // rewritten by a capture start. Any thread.
    raster_descriptor_t Descriptor() EXCLUDES(m_captureMutex);
    // dpi[0] across the scan line, dpi[1] along the transport (300 each after Open). Any thread.
    void SetResolution(const double* dpi) EXCLUDES(m_captureMutex);
    std::pair<double, double> Resolution() EXCLUDES(m_captureMutex);
    double Progress() const { return m_progress; }
    int State() const { return m_state; }
    // Blocks (or pairs) the running (or last) capture has taken in: copied, or tested for the sync
    // marker. Any thread.
    uint64_t Intake() const { return m_intake; }
    // The running (or last) capture's raster lines: (done or found missing, in all). Any thread.
    std::pair<int64_t, int64_t> OutputLines() EXCLUDES(m_captureMutex);
    // For a completed capture that lacks lines, "the frame grabber did not deliver N of M lines
    // (first missing: line K)"; for a capture that failed (CameraError), what failed; empty when
    // every line came. Any thread.
    std::string Shortfall() EXCLUDES(m_captureMutex);

    // Holds the capture lock for one change of the capture, as the acquisition thread makes one: the
    // state given to Tell reaches the observer once the lock is released, so that the observer may
    // call the camera again (it must not throw: it is called as the Change ends). A step that works
    // out the new state in a lambda marks it REQUIRES(CaptureMutex()) and calls it in place, so that
    // the compiler checks its body under the lock.
    class SCOPED_CAPABILITY Change {
    public:
        explicit Change(GrabberCapture& capture) ACQUIRE(capture.m_captureMutex)
            : m_capture(capture), m_lock(capture.m_captureMutex)
        {
        }
        ~Change() RELEASE();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

        // The capture's new state (0 or more; -1: no change), for the observer. Returns it.
        int Tell(int state)
        {
            m_state = state;
            return state;
        }

    private:
        GrabberCapture& m_capture;
        int m_state = -1;
        MutexLock m_lock;
    };

    // The capture's raster and placement. State, progress and intake are read without the lock and
    // changed under it.
    const raster_descriptor_t& Raster() const REQUIRES(m_captureMutex) { return m_raster; }
    FramePlacement& Placement() REQUIRES(m_captureMutex) { return m_placement; }
    bool Armed() const
    {
        const int state = m_state;
        return state == CameraCapturing || state == CameraWaitingForSync;
    }
    void SetState(int state) REQUIRES(m_captureMutex) { m_state = state; }
    void SetProgress(double progress) REQUIRES(m_captureMutex) { m_progress = progress; }
    void CountIntake() REQUIRES(m_captureMutex) { m_intake += 1; }
    // True when a block (or pair) that finished at `finishedAt` (its "TimeStamp_us"; below 0: not
    // known) finished before the armed capture started. Such a block holds lines of before the start:
    // it is handed back, not taken in, so that the capture begins with the first block the camera
    // delivered after its start (and counts no block lost before it).
    bool FinishedBeforeStart(int64_t finishedAt) const REQUIRES(m_captureMutex)
    {
        return finishedAt >= 0 && finishedAt < m_armedAt;
    }
    // The block (or pair) of frame `frame` carried the sync marker: the capture begins with the one
    // after it, whether or not that one comes. Returns CameraCapturing.
    int BeginAfterMarker(int64_t frame) REQUIRES(m_captureMutex);
    // The capture failed (CameraError, no progress) for `reason` (what failed, told by Shortfall).
    // Returns CameraError.
    int Fail(const std::string& reason) REQUIRES(m_captureMutex);

private:
    // Closes and forgets the devices; every one is tried, the first failure is thrown.
    void CloseDevices() REQUIRES(m_operationMutex) EXCLUDES(m_captureMutex);

    // Open's and Close's: the grabbers and the thread that serves them.
    Mutex m_operationMutex;
    std::shared_ptr<mvIMPACT::acquire::DeviceManager> m_deviceManager GUARDED_BY(m_operationMutex);
    std::thread m_acquisitionThread GUARDED_BY(m_operationMutex);
    std::atomic<bool> m_terminate;  // set by the thread's owner, read by the thread
    std::atomic<double> m_lineRate;
    // The capture.
    Mutex m_captureMutex;
    std::vector<mvIMPACT::acquire::Device*> m_devices GUARDED_BY(m_captureMutex);  // empty while not open
    std::atomic<int32_t> m_state;
    std::atomic<double> m_progress;
    std::atomic<uint64_t> m_intake;
    raster_descriptor_t m_raster GUARDED_BY(m_captureMutex);
    // The pixels m_raster.data points to, and those prepared for the next start.
    RasterBuffers m_buffers GUARDED_BY(m_captureMutex);
    FramePlacement m_placement GUARDED_BY(m_captureMutex);  // where the running capture's blocks go
    // When the capture was armed, on the clock of "TimeStamp_us".
    int64_t m_armedAt GUARDED_BY(m_captureMutex);
    std::string m_failure GUARDED_BY(m_captureMutex);  // what failed the capture that ended in CameraError
    CameraStateObserver m_onStateChange GUARDED_BY(m_captureMutex);
    double m_resolution[2] GUARDED_BY(m_captureMutex);
};
