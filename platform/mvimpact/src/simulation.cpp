// The simulation control: configure the machine, push blocks, force faults, read counters.
#include <thread>

#include "machine.h"

namespace mvIMPACT {
namespace acquire {
namespace simulation {

using detail::DeviceState;
using detail::Machine;
using detail::SlotState;

// Works in two locked passes with the stopping of the producers between them. The first marks each
// device as closing and clears the hooks, the second closes what is open and applies the new
// configuration.
void Reset(const MachineConfig& config)
{
    Machine& machine = Machine::Instance();
    std::vector<DeviceState*> states;
    {
        std::lock_guard<std::mutex> lock(machine.mutex);
        for (auto& state : machine.devices) {
            states.push_back(state.get());
            state->closing = true;  // as in a close: no producer starts between the stop and the close
        }
        machine.hooks.clear();
    }
    // The mutex must be free here: StopProducer locks it itself, then joins a thread whose loop
    // has to take it again before it can end.
    for (DeviceState* state : states)
        machine.StopProducer(*state);
    // Declared before the lock, so destroyed after it: whatever CloseDevice hands over is freed
    // once the mutex is released.
    std::vector<LargeBuffer> released;
    std::lock_guard<std::mutex> lock(machine.mutex);
    for (DeviceState* state : states) {
        if (state->open)
            machine.CloseDevice(*state, released);
        // StartProducer refuses a closing device. The mark is cleared while the lock is still
        // held, so no start gets in before the new configuration is in place.
        state->closing = false;
    }
    machine.ApplyConfig(config);
}

MachineConfig CurrentConfig()
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    return machine.config;
}

void SetCameraTable(int device, const CameraTable& table)
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    machine.State(device).table = table;
}

CameraTable GetCameraTable(int device)
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    return machine.State(device).table;
}

void SetDeviceCount(int devices)
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    // A negative count becomes 0, so -3 leaves no devices.
    machine.deviceCount = devices < 0 ? 0 : devices;
    if (devices > 0)
        machine.State(devices - 1);
}

void SetOpenFails(int device, bool fails)
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    machine.State(device).openFails = fails;
}

void SetDeviceMissing(int device, bool missing)
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    machine.State(device).missing = missing;
}

// Both values change under one lock, so a reader holding the mutex never sees a new flag with an
// old result.
void SetLoadSettingResult(int device, bool forced, int result)
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    DeviceState& state = machine.State(device);
    state.loadForced = forced;
    state.loadResult = result;
}

std::vector<LoadSettingCall> LoadSettingCalls(int device)
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    return machine.State(device).loadCalls;
}

// Runs on the caller's thread and keeps the mutex for the whole fill, unlike the producer, which
// releases it while it copies lines.
bool PushBlock(int device, const Block& block)
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    return machine.Fill(machine.State(device), block);
}

// The loop reads the line rate once, as it goes on the clock, so a new rate needs a new thread.
// With a rate of zero or less, or a device that is not open, the rate is stored but no producer
// starts.
void SetProducer(int device, double lineRate)
{
    Machine& machine = Machine::Instance();
    DeviceState* state = nullptr;
    {
        std::lock_guard<std::mutex> lock(machine.mutex);
        state = &machine.State(device);
    }
    machine.StopProducer(*state);
    {
        std::lock_guard<std::mutex> lock(machine.mutex);
        state->lineRate = lineRate;
    }
    machine.StartProducer(*state);
}

// New codes go behind those still waiting; an empty list changes nothing.
void ForceWaitResults(int device, const std::vector<int>& codes)
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    DeviceState& state = machine.State(device);
    state.forcedWaits.insert(state.forcedWaits.end(), codes.begin(), codes.end());
}

// An operation has at most one hook: a new one replaces the old, and an empty function removes it.
void SetThrowHook(Operation operation, std::function<void(int device)> hook)
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    if (hook)
        machine.hooks[operation] = std::move(hook);
    else
        machine.hooks.erase(operation);
}

// Everything is read under one lock, so the slot counts and the totals belong to the same moment.
Counters GetCounters(int device)
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    const DeviceState& state = machine.State(device);
    Counters counters;
    counters.open = state.open;
    counters.requestCount = state.requestCount;
    for (int number = 0; number < state.requestCount; ++number) {
        switch (state.slots[number]->state) {
        case SlotState::Free: counters.free += 1; break;
        case SlotState::Queued:
        // TakeForFilling has already taken such a request off the queue, but it is not finished
        // yet. With two requests queued, one filling and one locked, this gives queued 3 and
        // locked 1.
        case SlotState::Filling: counters.queued += 1; break;
        case SlotState::Finished: counters.finished += 1; break;
        case SlotState::Locked: counters.locked += 1; break;
        }
    }
    counters.unlocks = state.unlocks;
    counters.overruns = state.overruns;
    counters.dropped = state.dropped;
    counters.late = state.late;
    counters.longestLate = state.longestLate;
    counters.delivered = state.delivered;
    counters.waits = state.waits;
    counters.opens = state.opens;
    counters.closes = state.closes;
    counters.resets = state.resets;
    return counters;
}

// Polls, so a state that lasts less than the pause between two looks can be missed; totals that
// only grow are the surer thing to wait for. The predicate runs without the mutex and may itself
// call functions that lock it.
bool WaitForCounters(int device, const std::function<bool(const Counters&)>& predicate, double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        if (predicate(GetCounters(device)))
            return true;
        // Checked after the predicate, so even a timeout of zero tests the counters once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace simulation
}  // namespace acquire
}  // namespace mvIMPACT
