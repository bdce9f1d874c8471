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

#include "LargeBuffer.h"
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

constexpr int kChartTileLines = 512;

// kChartTileLines lines of a device's chart, `width` pixels each, without index bars or marker (the
// chart repeats after that many lines), numbered so that a request buffer can tell whether it holds
// part of it. Drawn by an open, read by the producer and by the mapping of request buffers.
struct ChartTile {
    std::vector<unsigned char> bytes;
    int width = 0;
    int64_t number = -1;
};

// The tile line that block `frame`'s first line comes from, for blocks of `blockLines` lines.
int ChartFirstLine(int64_t frame, int blockLines);

// Request buffers mapped ahead of their use, in one mapping of huge pages with every page in memory,
// so that a producer's first write into one waits for no page: a block's bytes for each of the
// requests `numbers`, in that order, each holding the chart lines that the block of the same number
// as its request would (the producer then writes only their index bars and marker).
struct RequestBuffers {
    LargeBuffer memory;
    size_t each = 0;           // bytes a buffer, apart by that many rounded up to a cache line
    size_t stride = 0;
    std::vector<int> numbers;
    int64_t tile = -1;         // the ChartTile's number
    int blockLines = 0;

    unsigned char* Of(size_t i) const { return memory.Data() + stride * i; }
};
// The buffers of requests `numbers` for blocks of `blockLines` lines of `tile`'s chart. Any thread,
// no lock: an open and a setting of the request count map them before they take the machine's mutex.
RequestBuffers MapRequestBuffers(const ChartTile& tile, int blockLines, const std::vector<int>& numbers);

// One request's buffer and the block it holds. Outside Finished/Locked the buffer is poisoned.
struct RequestSlot {
    SlotState state = SlotState::Free;
    unsigned char* buffer = nullptr;  // in one of the device's RequestBuffers, or `own`
    LargeBuffer own;                  // mapped for a pushed block larger than a block of the chart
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
    // Takes buffer `i` of `mapped` when it is larger than the one held.
    void Adopt(const RequestBuffers& mapped, size_t i);
    // No buffer any more (the device closed); one of its own goes to `released`.
    void Release(std::vector<LargeBuffer>& released);
    void Poison();
    void Unpoison();
    ~RequestSlot();
};

// What an open or a setting of the request count makes before it takes the machine's mutex (so that
// no producer waits while it allocates): the slots of requests [slotsFrom, ...), the handles of
// requests [handlesFrom, ...), and the buffers of the requests that need one.
struct NewRequests {
    std::vector<std::unique_ptr<RequestSlot>> slots;
    int slotsFrom = 0;
    std::vector<std::unique_ptr<Request>> handles;
    int handlesFrom = 0;
    RequestBuffers buffers;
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
    // Grow-only, with room for the most requests reserved when the state is made.
    std::vector<std::unique_ptr<RequestSlot>> slots;
    std::vector<LargeBuffer> requestBuffers;          // the slots' buffers, mapped since the open
    std::vector<Request*> requests;                   // grow-only handles, never freed
    // Request numbers, oldest first: room for every request is reserved when the device state is
    // made, so that a producer taking and finishing requests never allocates.
    std::vector<int> queue;     // queued
    std::vector<int> finished;  // finished
    std::deque<int> forcedWaits;
    std::condition_variable finishedChanged;

    uint64_t unlocks = 0, overruns = 0, delivered = 0, waits = 0, late = 0, dropped = 0;
    double longestLate = 0;
    int opens = 0, closes = 0, resets = 0;

    // Producer (runs while the device is open and lineRate > 0); it delivers only once the device
    // acquires, from the first request queued after the open.
    double lineRate = 0;
    std::thread producer;
    bool producerStop = false;
    bool producerStarting = false;  // StartProducer makes the thread
    bool closing = false;           // a close or reset is stopping the producer: none starts meanwhile
    bool acquiring = false;    // a request was queued since the open
    bool onClock = false;      // the producer counts among the machine's acquiring producers
    std::condition_variable producerWake;
    int64_t pushedFrames = 0;  // the number PushBlock gives the next block that names none
    int64_t firstFrame = 0;    // the producer's first block on the line clock, fixed when it goes on it
    // The chart the producer copies from, drawn at the open (kept for the next open at its width).
    std::shared_ptr<const ChartTile> chart;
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

    // Producer control, without the mutex held but for StartAcquiring: StopProducer joins (also a
    // producer that another thread is starting meanwhile); StartProducer starts the thread (the mutex
    // is not held while it is made), which waits until the device acquires; StartAcquiring (under the
    // mutex, at the first request queued after the open) puts it on the line clock.
    void StartProducer(DeviceState& state);
    void StartAcquiring(DeviceState& state);
    void StopProducer(DeviceState& state);
    // Under the mutex; producer already stopped. The request buffers go to `released`, to be unmapped
    // after the mutex.
    void CloseDevice(DeviceState& state, std::vector<LargeBuffer>& released);
    // What requests [0, count) of `device` need made (see NewRequests): under the mutex, the plan
    // (the numbers needing a buffer: those that do not exist yet and the free ones smaller than a
    // block); PrepareRequests then makes it without the mutex; InstallRequests, under the mutex,
    // makes requests [0, count) exist with what was made and hands each of the mapped requests that
    // is free and still too small its buffer. The device keeps the mapping until it closes; what was
    // made and not used goes to `unused`, to be freed after the mutex.
    static NewRequests PlanRequests(const DeviceState& state, int count, std::vector<int>& numbers);
    static void PrepareRequests(Device* device, const ChartTile& tile, int blockLines, int count,
                                const std::vector<int>& numbers, NewRequests& made);
    void InstallRequests(DeviceState& state, int count, NewRequests& made, NewRequests& unused);
    bool Fill(DeviceState& state, const simulation::Block& block);  // under the mutex
    // Producer: takes a queued request for block `frame` (-1 and an overrun when none), fills it
    // without the mutex, then finishes it under the mutex again.
    int TakeForFilling(DeviceState& state, int64_t frame);              // under the mutex
    void FillFromChart(DeviceState& state, RequestSlot& slot, int64_t frame);  // without the mutex
    void FinishFilling(DeviceState& state, int number, bool failed);  // under the mutex
    void RehearseDelivery(DeviceState& state);                          // without the mutex
    void ProducerLoop(DeviceState* state);

    Device* NewDevice(int index) { return new Device(index); }

private:
    Machine();
};

// Draws device `device`'s chart tile at `width` pixels, numbered `number`. Any thread, no lock: an
// open draws it before it takes the machine's mutex to install it.
std::shared_ptr<const ChartTile> DrawChartTile(int width, int device, int64_t number);

// The present time on the clock of the requests' "TimeStamp_us".
int64_t NowMicroseconds();

// Throws the library's exception for code with the library's text.
[[noreturn]] void Throw(int code);

}  // namespace detail
}  // namespace acquire
}  // namespace mvIMPACT
