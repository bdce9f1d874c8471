// The capture core every frame-grabber camera is built on: its grabbers, its acquisition thread, the
// capture's state, progress, raster and placement, the state observer, and the request pool's limits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CameraState.h"
#include "FramePlacement.h"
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
// Threads: Open's and Close's members (OpenDevices, ResetForOpen, CloseDevicesQuietly, Close,
// StopAcquisition) come from host threads and must not overlap each other; the capture start's
// (StartRefusal, Arm, PrepareRaster) from the scan thread; Locked and Change from any thread,
// the acquisition thread above all. The members marked "under the lock" may only be called inside
// a Locked or Change step (or Arm's and Close's own); the rest lock for themselves or read atomics.
class GrabberCapture {
public:
    // Why a capture cannot start: no device open, or a capture already armed (or failed).
    enum class Refusal { None, NotOpen, Busy };

    GrabberCapture();
    // Stops the acquisition thread should its camera not have closed; the devices stay as they are.
    ~GrabberCapture();
    GrabberCapture(const GrabberCapture&) = delete;
    GrabberCapture& operator=(const GrabberCapture&) = delete;

    // The grabber library's device manager, made on first use. Open's thread.
    mvIMPACT::acquire::DeviceManager& DeviceManager();
    // The camera's line rate in lines per second, from which the next Open sizes the request pools
    // (the settings' default until set). Open's thread, before the Open.
    void SetLineRate(double linesPerSecond) { m_lineRate = linesPerSecond; }
    // The request pool of `device` for this line rate and the device's block height (see
    // GrabberRequestCount), within the library's limit for the device. Acquisition thread, as it sets
    // its grabbers up; lets the library's exceptions through.
    int RequestPoolSize(mvIMPACT::acquire::Device* device);
    // Closes the devices of an earlier Open, then idle, no progress, 300 dpi both ways. Throws the
    // first failure of a close; every device is tried.
    void ResetForOpen();
    // Closes the devices of an earlier Open (if any), swallowing failures: for a failure already on
    // its way out.
    void CloseDevicesQuietly() noexcept;
    // Keeps `devices` as the camera's, opens each in turn, then runs `setUp` on each, and starts the
    // acquisition thread on `body`. On any failure the camera keeps no device (a capture armed on it
    // would have no thread to ever finish it), and the failure goes on.
    void OpenDevices(const std::vector<mvIMPACT::acquire::Device*>& devices,
                     const std::function<void(mvIMPACT::acquire::Device*)>& setUp, std::function<void()> body);
    // Stops the acquisition thread and joins it, also one that ended by itself. Bounded by the
    // thread's one wait (kGrabberWaitMilliseconds a grabber) plus its queue's bounded teardown.
    void StopAcquisition();
    // Stops the thread; under the lock runs `underLock` (may be empty) and frees the raster's
    // buffers; closes every device and lets the device manager go. Throws the first close failure.
    void Close(const std::function<void()>& underLock = {});
    // Device `index` of those OpenDevices kept; null while the camera is not open.
    mvIMPACT::acquire::Device* Device(size_t index);
    // True once the acquisition thread is asked to end. Acquisition thread.
    bool StopRequested() const { return m_terminate; }

    // NotOpen, Busy or None for a capture start now. Scan thread.
    Refusal StartRefusal();
    // Arms a capture into `raster` (its data aside) of `bytes`, whose lines sum linesPerRasterLine
    // camera lines each: under the lock, refuses as StartRefusal does, else takes the buffer (see
    // RasterBuffers::TakeFor; one that cannot be had throws "not enough memory for a raster of N lines
    // (B bytes)"), the raster, the observer, no progress, a new placement and intake, the time of the
    // start (see FinishedBeforeStart), runs `armOwn` (may be empty) for the camera's own part, and sets
    // the state last, so that the acquisition thread sees a complete set-up. Scan thread.
    Refusal Arm(const raster_descriptor_t& raster, uint64_t bytes, int64_t linesPerRasterLine, bool waitForSync,
                const CameraStateObserver& observer, const std::function<void()>& armOwn = {});
    // Throws "not enough memory for a raster of N lines (B bytes)" unless a raster of `lines` and
    // `bytes` can be had now: the held buffer has that size, or one can be mapped (and is given back at
    // once). For a capture start still to come: a scan asks before its stage moves. Scan thread.
    void CheckRasterMemory(int64_t lines, uint64_t bytes);
    // Makes a raster of `bytes` ready ahead of a capture start (see RasterBuffers::Prepare). Scan thread.
    void PrepareRaster(uint64_t bytes, const std::function<bool()>& stop);
    // Stops a capture that is armed (capturing or waiting for the sync marker), running `whileArmed`
    // (may be empty) under the lock first: CameraIdle, no progress, 0; -1 when none is armed.
    int Abort(const std::function<void()>& whileArmed = {});

    // A copy of the raster's descriptor, taken under the lock, so the host never reads one half
    // rewritten by a capture start. Any thread.
    raster_descriptor_t Descriptor();
    // dpi[0] across the scan line, dpi[1] along the transport (300 each after Open). Any thread.
    void SetResolution(const double* dpi);
    std::pair<double, double> Resolution();
    double Progress() const { return m_progress; }
    int State() const { return m_state; }
    // Blocks (or pairs) the running (or last) capture has taken in: copied, or tested for the sync
    // marker. Any thread.
    uint64_t Intake() const { return m_intake; }
    // The running (or last) capture's raster lines: (done or found missing, in all). Any thread.
    std::pair<int64_t, int64_t> OutputLines();
    // For a completed capture that lacks lines, "the frame grabber did not deliver N of M lines
    // (first missing: line K)"; for a capture that failed (CameraError), what failed; empty when
    // every line came. Any thread.
    std::string Shortfall();

    // Runs `step` under the lock and returns what it returns.
    template <typename Step>
    auto Locked(Step&& step) -> decltype(step())
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        return step();
    }
    // Runs `step` under the lock; a state it returns (0 or more: the capture's new state) is told to
    // the observer after the lock is released, so that the observer may call the camera again.
    // Returns what `step` returned (-1: no change).
    template <typename Step>
    int Change(Step&& step)
    {
        int changed = -1;
        CameraStateObserver observer;
        {
            std::lock_guard<std::mutex> lock(m_captureMutex);
            changed = step();
            if (changed >= 0)
                observer = m_onStateChange;
        }
        if (observer)
            observer(changed);
        return changed;
    }

    // Under the lock: the capture's raster and placement, its state and progress.
    const raster_descriptor_t& Raster() const { return m_raster; }
    FramePlacement& Placement() { return m_placement; }
    bool Armed() const
    {
        const int state = m_state;
        return state == CameraCapturing || state == CameraWaitingForSync;
    }
    void SetState(int state) { m_state = state; }
    void SetProgress(double progress) { m_progress = progress; }
    void CountIntake() { m_intake += 1; }
    // Under the lock: true when a block (or pair) that finished at `finishedAt` (its "TimeStamp_us";
    // below 0: not known) finished before the armed capture started. Such a block holds lines of
    // before the start: it is handed back, not taken in, so that the capture begins with the first
    // block the camera delivered after its start (and counts no block lost before it).
    bool FinishedBeforeStart(int64_t finishedAt) const { return finishedAt >= 0 && finishedAt < m_armedAt; }
    // Under the lock: the block (or pair) of frame `frame` carried the sync marker: the capture
    // begins with the one after it, whether or not that one comes. Returns CameraCapturing.
    int BeginAfterMarker(int64_t frame);
    // Under the lock: the capture failed (CameraError, no progress) for `reason` (what failed, told
    // by Shortfall). Returns CameraError.
    int Fail(const std::string& reason);

private:
    // Closes and forgets the devices; every one is tried, the first failure is thrown.
    void CloseDevices();

    // Open's and Close's: the grabbers and the thread that serves them.
    std::shared_ptr<mvIMPACT::acquire::DeviceManager> m_deviceManager;
    std::vector<mvIMPACT::acquire::Device*> m_devices;  // empty while not open; under the lock
    std::thread m_acquisitionThread;
    std::atomic<bool> m_terminate;  // set by the thread's owner, read by the thread
    std::atomic<double> m_lineRate;
    // The capture: the lock, and what it guards or what is read without it.
    std::mutex m_captureMutex;
    std::atomic<int32_t> m_state;
    std::atomic<double> m_progress;
    std::atomic<uint64_t> m_intake;
    raster_descriptor_t m_raster;
    RasterBuffers m_buffers;  // the pixels m_raster.data points to, and those prepared for the next start
    FramePlacement m_placement;  // where the running capture's blocks go
    int64_t m_armedAt;           // when the capture was armed, on the clock of "TimeStamp_us"
    std::string m_failure;       // what failed the capture that ended in CameraError
    CameraStateObserver m_onStateChange;
    double m_resolution[2];
};
