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

    unsigned char* Reserve(size_t bytes);  // unpoisoned, at least bytes long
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

    // Producer (runs while the device is open and lineRate > 0).
    double lineRate = 0;
    std::thread producer;
    bool producerStop = false;
    std::condition_variable producerWake;
    int64_t pushedFrames = 0;  // the number PushBlock gives the next block that names none
    int64_t firstFrame = 0;    // the producer's first block on the line clock, fixed when it starts
    std::vector<unsigned char> chartTile;  // kChartTileLines lines of the chart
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
    // block k - 1, from this moment on. Set when a producer starts while none runs.
    std::chrono::steady_clock::time_point clockStart;
    int runningProducers = 0;

    // Runs the hook of an operation (not under the mutex, so it may call back or throw).
    void Hook(Operation operation, int device);
    DeviceState& State(int device);  // grows the list on demand; call under the mutex
    DeviceState& State(const Device* device) { return State(device->index()); }
    void ApplyConfig(const simulation::MachineConfig& config);  // under the mutex
    static simulation::CameraTable DefaultTable(int width, int blockLines);

    // Producer control; StopProducer joins, so call it without the mutex held.
    void StartProducer(DeviceState& state);
    void StopProducer(DeviceState& state);
    void CloseDevice(DeviceState& state);  // under the mutex; producer already stopped
    bool Fill(DeviceState& state, const simulation::Block& block);  // under the mutex
    // Producer: takes the oldest queued request (-1 and an overrun when none), fills it without the
    // mutex, then finishes it under the mutex again.
    int TakeForFilling(DeviceState& state);                       // under the mutex
    void FillFromChart(DeviceState& state, RequestSlot& slot, int64_t frame);  // without the mutex
    void FinishFilling(DeviceState& state, int number, bool failed);  // under the mutex
    void ProducerLoop(DeviceState* state);

    Device* NewDevice(int index) { return new Device(index); }
    Request* NewRequest(Device* device, int number) { return new Request(device, number); }

private:
    Machine();
};

constexpr int kChartTileLines = 512;

// Throws the library's exception for code with the library's text.
[[noreturn]] void Throw(int code);

}  // namespace detail
}  // namespace acquire
}  // namespace mvIMPACT
