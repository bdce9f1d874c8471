// The simulated machine behind the frame-grabber library: devices, request pools, producers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mvIMPACT/acquire.h"
#include "mvIMPACT/acquire_simulation.h"

namespace mvIMPACT {
namespace acquire {
namespace detail {

using simulation::Operation;

// Filling: taken from the queue by the producer, which writes it without holding the machine lock.
enum class SlotState { Free, Queued, Filling, Finished, Locked };

// The most requests a device takes ("RequestCount" above it is refused), which the property tells.
constexpr int kMaxRequestCount = 1024;
// The requests a device has right after its open, until "RequestCount" is set.
constexpr int kOpenRequestCount = 4;

// A request buffer's memory, mapped and with every page written once: a producer's first write into
// it then waits for no page.
std::unique_ptr<unsigned char[]> MapRequestBuffer(size_t bytes);

// One request's buffer and the block it holds. Outside Finished/Locked the buffer is poisoned.
struct RequestSlot {
    SlotState state = SlotState::Free;
    std::unique_ptr<unsigned char[]> buffer;
    size_t capacity = 0;
    size_t used = 0;
    bool nullData = false;
    int result = rrOK;
    int width = 0;
    int height = 0;
    int linePitch = 0;
    int pixelPitch = 3;
    int64_t frameNr = -1;
    int64_t finishedAt = 0;  // "TimeStamp_us"
    // The chart lines the buffer holds apart from their index bars and marker: those from tile line
    // `chartFirst` of the tile numbered `chartTile` (-1: none, the buffer holds something else), and
    // the bytes at its start that the poisoning of an unlock overwrote since.
    int64_t chartTile = -1;
    int chartFirst = 0;
    size_t clobbered = 0;

    unsigned char* Reserve(size_t bytes);  // unpoisoned, at least bytes long
    // Takes a buffer mapped ahead (MapRequestBuffer) when it is larger than the one held.
    void Adopt(std::unique_ptr<unsigned char[]> mapped, size_t bytes);
    void Release();  // no buffer any more (the device closed)
    void Poison();
    void Unpoison();
    ~RequestSlot();
};

struct DeviceState {
    explicit DeviceState(int index);

    int index;
    Device* device;  // never freed: callers may keep it past a machine reset
    bool open = false;
    bool openFails = false;
    bool missing = false;
    bool loadForced = false;
    int loadResult = 0;
    std::vector<simulation::LoadSettingCall> loadCalls;
    simulation::CameraTable table;

    int requestCount = 0;
    std::vector<std::unique_ptr<RequestSlot>> slots;  // grow-only
    std::vector<Request*> requests;                   // grow-only handles, never freed
    std::deque<int> queue;     // queued, oldest first
    std::deque<int> finished;  // finished, oldest first
    std::deque<int> forcedWaits;
    std::condition_variable finishedChanged;

    uint64_t unlocks = 0, overruns = 0, delivered = 0, waits = 0, late = 0, dropped = 0;
    int opens = 0, closes = 0, resets = 0;

    // Producer (runs while the device is open and lineRate > 0); it delivers only once the device
    // acquires, from the first request queued after the open.
    double lineRate = 0;
    std::thread producer;
    bool producerStop = false;
    bool acquiring = false;    // a request was queued since the open
    bool onClock = false;      // the producer counts among the machine's acquiring producers
    std::condition_variable producerWake;
    int64_t pushedFrames = 0;  // the number PushBlock gives the next block that names none
    int64_t firstFrame = 0;    // the producer's first block on the line clock, fixed when it goes on it
    // The chart the producer copies from, drawn at the open: kChartTileLines lines of chartWidth
    // pixels, numbered so that a request buffer can tell whether it holds part of it.
    std::vector<unsigned char> chartTile;
    int64_t chartTileNumber = -1;
    int chartWidth = 0;
    int chartLines = 0;       // lines per produced block
    int chartSyncPeriod = 0;
};

struct Machine {
    static Machine& Instance();

    std::mutex mutex;
    simulation::MachineConfig config;
    int deviceCount = 0;
    std::vector<std::unique_ptr<DeviceState>> devices;  // grow-only
    std::map<Operation, std::function<void(int)>> hooks;
    // The line trigger the producers share: block k of every producer is due one block period after
    // block k - 1, from this moment on. Set when a producer goes on the clock while none is on it.
    std::chrono::steady_clock::time_point clockStart;
    int producersOnClock = 0;
    int64_t chartTiles = 0;  // charts drawn so far: the next one's number

    // Runs the hook of an operation (not under the mutex, so it may call back or throw).
    void Hook(Operation operation, int device);
    DeviceState& State(int device);  // grows the list on demand; call under the mutex
    DeviceState& State(const Device* device) { return State(device->index()); }
    void ApplyConfig(const simulation::MachineConfig& config);  // under the mutex
    static simulation::CameraTable DefaultTable(int width, int blockLines);

    // Producer control; StopProducer joins, so call it without the mutex held. StartProducer (under
    // the mutex) starts the thread, which waits until the device acquires; StartAcquiring (under the
    // mutex, at the first request queued after the open) puts it on the line clock.
    void StartProducer(DeviceState& state);
    void StartAcquiring(DeviceState& state);
    void StopProducer(DeviceState& state);
    // Under the mutex; producer already stopped. The request buffers go to `released`, to be freed
    // after the mutex.
    void CloseDevice(DeviceState& state, std::vector<std::unique_ptr<unsigned char[]>>& released);
    bool Fill(DeviceState& state, const simulation::Block& block);  // under the mutex
    // Producer: takes a queued request for block `frame` (-1 and an overrun when none), fills it
    // without the mutex, then finishes it under the mutex again.
    int TakeForFilling(DeviceState& state, int64_t frame);              // under the mutex
    void FillFromChart(DeviceState& state, RequestSlot& slot, int64_t frame);  // without the mutex
    void FinishFilling(DeviceState& state, int number, bool failed);  // under the mutex
    void ProducerLoop(DeviceState* state);

    Device* NewDevice(int index) { return new Device(index); }
    Request* NewRequest(Device* device, int number) { return new Request(device, number); }

private:
    Machine();
};

constexpr int kChartTileLines = 512;

// Draws kChartTileLines lines of device `device`'s chart, `width` pixels each, without index bars or
// marker (the chart repeats after that many lines). Any thread, no lock: an open draws it before it
// takes the machine's mutex to install it.
std::vector<unsigned char> DrawChartTile(int width, int device);

// The present time on the clock of the requests' "TimeStamp_us".
int64_t NowMicroseconds();

// Throws the library's exception for code with the library's text.
[[noreturn]] void Throw(int code);

}  // namespace detail
}  // namespace acquire
}  // namespace mvIMPACT
