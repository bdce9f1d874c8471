// The frame-grabber library's public operations on the simulated machine.
#include <fstream>
#include <sstream>

#include "drivepath.h"
#include "machine.h"

namespace mvIMPACT {
namespace acquire {

using detail::Machine;
using detail::DeviceState;
using detail::RequestSlot;
using detail::SlotState;
using simulation::Operation;

// Callers may pass any int, so a code without a case still gives a usable text with its number
// kept: 5 gives "unknown error code 5". The returned string belongs to the caller.
std::string ErrorCodeToString(int code)
{
    switch (code) {
    case DMR_NO_ERROR: return "DMR_NO_ERROR: the operation succeeded";
    case DEV_WAIT_FOR_REQUEST_FAILED: return "DEV_WAIT_FOR_REQUEST_FAILED: no request finished within the wait";
    case DEV_INVALID_REQUEST_NUMBER: return "DEV_INVALID_REQUEST_NUMBER: no request of that number exists";
    case DEV_REQUEST_NOT_LOCKED: return "DEV_REQUEST_NOT_LOCKED: the request was not handed out";
    case DEV_NO_FREE_REQUEST_AVAILABLE: return "DEV_NO_FREE_REQUEST_AVAILABLE: every request is in use";
    case DEV_NOT_OPEN: return "DEV_NOT_OPEN: the device is not open";
    case DEV_SETTING_NOT_FOUND: return "DEV_SETTING_NOT_FOUND: the setting could not be read";
    case DEV_INVALID_PARAMETER: return "DEV_INVALID_PARAMETER: a parameter is out of range";
    case DEV_OPEN_FAILED: return "DEV_OPEN_FAILED: the device could not be opened";
    case DEV_PROPERTY_NOT_READABLE: return "DEV_PROPERTY_NOT_READABLE: the property cannot be read now";
    case DMR_NOT_INITIALIZED: return "DMR_NOT_INITIALIZED: the library is not initialised";
    default: return "unknown error code " + std::to_string(code);
    }
}

// A result outside the enum keeps its number, so 7 gives "Result 7". PropertyI::readS relies on
// this, since a pushed block may carry any result value.
std::string RequestResultToString(int result)
{
    switch (result) {
    case rrOK: return "OK";
    case rrTimeout: return "Timeout";
    case rrError: return "Error";
    case rrRequestAborted: return "Aborted";
    case rrFrameIncomplete: return "FrameIncomplete";
    default: return "Result " + std::to_string(result);
    }
}

ImpactAcquireException::ImpactAcquireException(int errorCode, const std::string& text)
    : m_errorCode(errorCode), m_text(text)
{
}

// Defined here rather than in the header because it is the class's first virtual function that is
// not inline: the vtable and type information are then emitted once, in this library, and plug-ins
// that catch the exception share them.
ImpactAcquireException::~ImpactAcquireException() {}

const char* ImpactAcquireException::what() const noexcept
{
    return m_text.c_str();
}

namespace {

// The handed-out request behind a request property; throws when it is not handed out.
RequestSlot& LockedSlot(DeviceState& state, int number)
{
    if (number < 0 || number >= static_cast<int>(state.slots.size()))
        detail::Throw(DEV_INVALID_REQUEST_NUMBER);
    RequestSlot& slot = *state.slots[number];
    if (slot.state != SlotState::Locked)
        detail::Throw(DEV_PROPERTY_NOT_READABLE);
    return slot;
}

// Takes an int because PropertyI::Kind is private. The case numbers therefore repeat that enum's
// order and must change with it. Kind 5, the request count, has no case because read skips the
// hook for it; 7 and 8, the two AOI sizes, take the default.
Operation ReadOperation(int kind)
{
    switch (kind) {
    case 0: return Operation::ReadResult;
    case 1: return Operation::ReadLinePitch;
    case 2: return Operation::ReadWidth;
    case 3: return Operation::ReadHeight;
    case 4: return Operation::ReadPixelPitch;
    case 6: return Operation::ReadCameraType;
    default: return Operation::ReadAoi;
    }
}

}  // namespace

int PropertyI::read() const
{
    Machine& machine = Machine::Instance();
    // The hook runs before the mutex is taken, here and in the other operations: it may throw or
    // call back into the library, and std::mutex cannot be locked twice by one thread.
    if (m_kind != RequestCountKind)
        machine.Hook(ReadOperation(m_kind), m_device->index());
    std::lock_guard<std::mutex> lock(machine.mutex);
    DeviceState& state = machine.State(m_device);
    switch (m_kind) {
    case RequestResultKind: return LockedSlot(state, m_index).result;
    case RequestLinePitch: return LockedSlot(state, m_index).linePitch;
    case RequestWidth: return LockedSlot(state, m_index).width;
    case RequestHeight: return LockedSlot(state, m_index).height;
    case RequestPixelPitch: return LockedSlot(state, m_index).pixelPitch;
    case RequestCountKind: return state.requestCount;
    case CameraTypeKind:
        if (!state.table.typeValid)
            detail::Throw(DEV_PROPERTY_NOT_READABLE);
        return state.table.typeValue;
    case AoiWidth:
    case AoiHeight: {
        // The index is checked at every read because the property stores only a position in the
        // description table, and the table can be replaced after the property was made.
        if (m_index < 0 || m_index >= static_cast<int>(state.table.descriptions.size()))
            detail::Throw(DEV_PROPERTY_NOT_READABLE);
        const auto& description = state.table.descriptions[m_index];
        return m_kind == AoiWidth ? description.width : description.height;
    }
    }
    detail::Throw(DEV_PROPERTY_NOT_READABLE);
}

std::string PropertyI::readS() const
{
    // read and getTranslationDict each take the mutex themselves, so it must not be held here. For
    // the camera type the ReadCameraType hook runs twice, once in each. If two names share the
    // value the first in dictionary order wins; a value with no name is given as digits.
    const int value = read();
    if (m_kind == RequestResultKind)
        return RequestResultToString(value);
    if (m_kind == CameraTypeKind) {
        for (const auto& entry : getTranslationDict())
            if (entry.second == value)
                return entry.first;
    }
    return std::to_string(value);
}

// The buffers of the requests it adds are mapped before they join the pool, without the machine's
// mutex: producers of other devices deliver meanwhile.
void PropertyI::write(int value)
{
    Machine& machine = Machine::Instance();
    if (m_kind != RequestCountKind)
        detail::Throw(DEV_PROPERTY_NOT_READABLE);
    machine.Hook(Operation::WriteRequestCount, m_device->index());
    std::vector<int> numbers;
    detail::NewRequests made, unused;
    std::shared_ptr<const detail::ChartTile> chart;
    int blockLines = 0;
    {
        std::lock_guard<std::mutex> lock(machine.mutex);
        DeviceState& state = machine.State(m_device);
        if (!state.open)
            detail::Throw(DEV_NOT_OPEN);
        if (value < 1 || value > detail::kMaxRequestCount)
            detail::Throw(DEV_INVALID_PARAMETER);
        // Shrinking is refused while a request that would go is in use. With 4 slots and a value
        // of 2, slots 2 and 3 must both be Free; when the pool grows, the loop has nothing to
        // check.
        for (int i = value; i < static_cast<int>(state.slots.size()); ++i)
            if (state.slots[i]->state != SlotState::Free)
                detail::Throw(DEV_INVALID_PARAMETER);
        made = Machine::PlanRequests(state, value, numbers);
        // This shared pointer keeps the chart alive while PrepareRequests reads it without the
        // mutex, even if the device's own pointer is replaced meanwhile.
        chart = state.chart;
        blockLines = state.chartLines;
    }
    Machine::PrepareRequests(m_device, *chart, blockLines, value, numbers, made);
    std::lock_guard<std::mutex> lock(machine.mutex);
    DeviceState& state = machine.State(m_device);
    // The mutex was free while the buffers were prepared, so the device may have been closed since
    // the first check; requests must not be installed in a closed device.
    if (!state.open)
        detail::Throw(DEV_NOT_OPEN);
    machine.InstallRequests(state, value, made, unused);
    // Set after the slots are in place, because imageRequestSingle and getRequest use requestCount
    // as the bound for indexing the slots and requests.
    state.requestCount = value;
}

bool PropertyI::hasMaxValue() const
{
    return m_kind == RequestCountKind;
}

int PropertyI::getMaxValue() const
{
    if (m_kind != RequestCountKind)
        detail::Throw(DEV_PROPERTY_NOT_READABLE);
    return detail::kMaxRequestCount;
}

// Only the camera type can be invalid. True for a request property does not mean that it can be
// read now: read still throws unless the request is handed out.
bool PropertyI::isValid() const
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    if (m_kind == CameraTypeKind)
        return machine.State(m_device).table.typeValid;
    return true;
}

std::vector<std::pair<std::string, int>> PropertyI::getTranslationDict() const
{
    Machine& machine = Machine::Instance();
    if (m_kind != CameraTypeKind)
        return {};
    machine.Hook(Operation::ReadCameraType, m_device->index());
    std::lock_guard<std::mutex> lock(machine.mutex);
    // The copy is made before the lock is released, so the caller can walk it while another thread
    // replaces the camera table.
    return machine.State(m_device).table.typeDictionary;
}

int64_t PropertyI64::read() const
{
    Machine& machine = Machine::Instance();
    machine.Hook(m_kind == FrameNrKind ? Operation::ReadFrameNr : Operation::ReadTimeStamp, m_device->index());
    std::lock_guard<std::mutex> lock(machine.mutex);
    const RequestSlot& slot = LockedSlot(machine.State(m_device), m_index);
    return m_kind == FrameNrKind ? slot.frameNr : slot.finishedAt;
}

void* PropertyPtr::read() const
{
    Machine& machine = Machine::Instance();
    machine.Hook(Operation::ReadData, m_device->index());
    std::lock_guard<std::mutex> lock(machine.mutex);
    RequestSlot& slot = LockedSlot(machine.State(m_device), m_index);
    // The pointer outlives the lock taken here. The caller may use it while the request stays
    // handed out, and must be done with the lines before imageRequestUnlock, which poisons the
    // slot and frees it for the next block.
    return slot.nullData ? nullptr : slot.buffer;
}

// The properties store the device and the request number, not the slot, and look the slot up at
// every read. One Request object therefore serves every block that passes through its number.
Request::Request(Device* device, int number)
    : requestResult(device, PropertyI::RequestResultKind, number),
      imageData(device, number),
      imageLinePitch(device, PropertyI::RequestLinePitch, number),
      imageWidth(device, PropertyI::RequestWidth, number),
      imageHeight(device, PropertyI::RequestHeight, number),
      imagePixelPitch(device, PropertyI::RequestPixelPitch, number),
      infoFrameNr(device, PropertyI64::FrameNrKind, number),
      infoTimeStamp_us(device, PropertyI64::TimeStampKind, number),
      m_number(number)
{
}

// What a grabber does once, before it acquires, is done here: the chart is drawn (unless the last
// open drew it at this width) and the first requests' buffers mapped, all without the machine's
// mutex, so that the producers of other devices deliver meanwhile. The producer starts, and waits
// for the first queued request.
void Device::open()
{
    Machine& machine = Machine::Instance();
    machine.Hook(Operation::DeviceOpen, m_index);
    int width = 0, blockLines = 0;
    int64_t tileNumber = -1;
    std::shared_ptr<const detail::ChartTile> chart;
    std::vector<int> numbers;
    detail::NewRequests made, unused;
    {
        std::lock_guard<std::mutex> lock(machine.mutex);
        DeviceState& state = machine.State(this);
        if (state.openFails)
            detail::Throw(DEV_OPEN_FAILED);
        // Opening an open device changes nothing and is not counted in opens. The forced failure
        // is tested first, so it throws for an open device too.
        if (state.open)
            return;
        width = machine.config.width;
        blockLines = machine.config.blockLines;
        // Only the width decides whether the last chart is used again. A new drawing takes its
        // number here, under the mutex, so two devices that open together get different numbers.
        if (state.chart && state.chart->width == width)
            chart = state.chart;
        else
            tileNumber = machine.chartTiles++;
        // A closed device's requests are all free and hold no buffer: every one gets a new one.
        made.slotsFrom = static_cast<int>(state.slots.size());
        made.handlesFrom = static_cast<int>(state.requests.size());
    }
    if (!chart)
        chart = detail::DrawChartTile(width, m_index, tileNumber);
    for (int number = 0; number < detail::kOpenRequestCount; ++number)
        numbers.push_back(number);
    Machine::PrepareRequests(this, *chart, blockLines, detail::kOpenRequestCount, numbers, made);
    DeviceState* opened = nullptr;
    {
        std::lock_guard<std::mutex> lock(machine.mutex);
        DeviceState& state = machine.State(this);
        // Another thread may have opened the device while this one prepared its buffers. That open
        // stands, and what was prepared here is dropped.
        if (state.open)
            return;
        state.chart = chart;
        state.chartWidth = width;
        state.chartLines = blockLines;
        state.chartSyncPeriod = machine.config.syncPeriod;
        machine.InstallRequests(state, detail::kOpenRequestCount, made, unused);
        state.open = true;
        state.acquiring = false;
        state.opens += 1;
        state.requestCount = detail::kOpenRequestCount;
        state.pushedFrames = 0;
        opened = &state;
    }
    // Started last, when the slots, chart and open flag are all set, and after the block above has
    // released the mutex.
    machine.StartProducer(*opened);
}

void Device::close()
{
    Machine& machine = Machine::Instance();
    machine.Hook(Operation::DeviceClose, m_index);
    DeviceState* state = nullptr;
    {
        std::lock_guard<std::mutex> lock(machine.mutex);
        state = &machine.State(this);
        // No producer may start between the stop and the close: nobody would join it.
        state->closing = true;
    }
    // Called without the mutex: a producer needs it to deliver a block, so waiting for its thread
    // while holding it could block both for good.
    machine.StopProducer(*state);
    // Unmapped after the mutex, as a grabber gives its buffers back without holding up the others.
    std::vector<LargeBuffer> released;
    // Declared after released, so it is destroyed first: the mutex is free again before the
    // buffers are unmapped. Swapping the two declarations would undo that.
    std::lock_guard<std::mutex> lock(machine.mutex);
    if (state->open)
        machine.CloseDevice(*state, released);
    // Cleared even when the device was not open; left set, it would keep the next open from
    // starting a producer.
    state->closing = false;
}

bool Device::isOpen() const
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    return machine.State(this).open;
}

DeviceManager::DeviceManager()
{
    Machine::Instance().Hook(Operation::CreateDeviceManager, -1);
}

// Closes nothing: the devices belong to the machine, and one opened through this manager stays
// open until its own close is called.
DeviceManager::~DeviceManager() {}

unsigned int DeviceManager::deviceCount() const
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    return static_cast<unsigned int>(machine.deviceCount);
}

// A missing device still counts in deviceCount, so callers test for null even below the count.
// With two devices and device 1 missing, indexes 1 and 2 both give null.
Device* DeviceManager::getDevice(unsigned int index) const
{
    Machine& machine = Machine::Instance();
    std::lock_guard<std::mutex> lock(machine.mutex);
    if (index >= static_cast<unsigned int>(machine.deviceCount))
        return nullptr;
    DeviceState& state = machine.State(static_cast<int>(index));
    return state.missing ? nullptr : state.device;
}

FunctionInterface::FunctionInterface(Device* device) : m_device(device)
{
    if (!device)
        detail::Throw(DEV_INVALID_PARAMETER);
}

int FunctionInterface::loadSetting(const std::string& path, int storageFlags, int scope)
{
    Machine& machine = Machine::Instance();
    machine.Hook(Operation::LoadSetting, m_device->index());
    bool forced = false;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(machine.mutex);
        DeviceState& state = machine.State(m_device);
        // Recorded before the checks, so LoadSettingCalls also lists calls made on a closed
        // device.
        state.loadCalls.push_back({path, storageFlags, scope});
        if (!state.open)
            return DEV_NOT_OPEN;
        forced = state.loadForced;
        result = state.loadResult;
    }
    // A forced result is returned without touching the file, but a closed device has already
    // answered DEV_NOT_OPEN. The file is opened outside the mutex so that disk access does not
    // hold up the producers.
    if (forced)
        return result;
    // The plug-ins name their setting files as Windows would; such a path lies where the drive-path
    // layer maps it. A path of this machine is read as it is.
    const bool windowsPath = path.find('\\') != std::string::npos;
    std::ifstream in(windowsPath ? MapWindowsPath(path) : path);
    return in.good() ? DMR_NO_ERROR : DEV_SETTING_NOT_FOUND;
}

int FunctionInterface::imageRequestSingle()
{
    Machine& machine = Machine::Instance();
    machine.Hook(Operation::QueueRequest, m_device->index());
    std::lock_guard<std::mutex> lock(machine.mutex);
    DeviceState& state = machine.State(m_device);
    if (!state.open)
        return DEV_NOT_OPEN;
    // Takes the lowest free number, while blocks fill requests in the order they were queued. With
    // 0 handed out and 1 and 2 free, 1 is queued.
    for (int number = 0; number < state.requestCount; ++number) {
        RequestSlot& slot = *state.slots[number];
        if (slot.state == SlotState::Free) {
            slot.state = SlotState::Queued;
            state.queue.push_back(number);
            // The first request after an open starts acquisition. It is already in the queue at
            // this point, so the first block finds a place.
            if (!state.acquiring)
                machine.StartAcquiring(state);
            return DMR_NO_ERROR;
        }
    }
    return DEV_NO_FREE_REQUEST_AVAILABLE;
}

int FunctionInterface::imageRequestWaitFor(int timeoutMs, int queue)
{
    Machine& machine = Machine::Instance();
    machine.Hook(Operation::WaitFor, m_device->index());
    std::unique_lock<std::mutex> lock(machine.mutex);
    DeviceState& state = machine.State(m_device);
    state.waits += 1;
    if (queue != 0)
        return DEV_INVALID_PARAMETER;
    // Forced codes come before the open check and ignore the time-out, one per call. A call with a
    // wrong queue number has returned by now and uses none up.
    if (!state.forcedWaits.empty()) {
        const int code = state.forcedWaits.front();
        state.forcedWaits.pop_front();
        return code;
    }
    if (!state.open)
        return DEV_NOT_OPEN;
    if (timeoutMs > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The deadline is fixed before the wait, so false wake-ups, or another waiter taking the
        // request first, do not lengthen it. Closing the device ends the wait early, and the code
        // below then reports DEV_NOT_OPEN.
        state.finishedChanged.wait_until(lock, deadline, [&] { return !state.finished.empty() || !state.open; });
    }
    if (state.finished.empty())
        return state.open ? DEV_WAIT_FOR_REQUEST_FAILED : DEV_NOT_OPEN;
    const int number = state.finished.front();
    // Removed and marked Locked under one lock, so two waiting threads cannot be handed the same
    // request. The oldest finished request goes first.
    state.finished.erase(state.finished.begin());
    state.slots[number]->state = SlotState::Locked;
    return number;
}

Request* FunctionInterface::getRequest(int number) const
{
    Machine& machine = Machine::Instance();
    machine.Hook(Operation::GetRequest, m_device->index());
    std::lock_guard<std::mutex> lock(machine.mutex);
    DeviceState& state = machine.State(m_device);
    // The request need not be handed out to be fetched; that is checked when its properties are
    // read. The pointer stays the library's, so the caller does not delete it.
    if (number < 0 || number >= state.requestCount)
        detail::Throw(DEV_INVALID_REQUEST_NUMBER);
    return state.requests[number];
}

int FunctionInterface::imageRequestUnlock(int number)
{
    Machine& machine = Machine::Instance();
    machine.Hook(Operation::Unlock, m_device->index());
    std::lock_guard<std::mutex> lock(machine.mutex);
    DeviceState& state = machine.State(m_device);
    if (number < 0 || number >= static_cast<int>(state.slots.size()))
        return DEV_INVALID_REQUEST_NUMBER;
    RequestSlot& slot = *state.slots[number];
    // A second unlock of the same request finds it Free and is refused. Unlocking does not queue
    // the request again: the caller does that with imageRequestSingle.
    if (slot.state != SlotState::Locked)
        return DEV_REQUEST_NOT_LOCKED;
    slot.state = SlotState::Free;
    slot.Poison();
    state.unlocks += 1;
    return DMR_NO_ERROR;
}

int FunctionInterface::imageRequestReset(int requestControl, int mode)
{
    Machine& machine = Machine::Instance();
    machine.Hook(Operation::Reset, m_device->index());
    std::lock_guard<std::mutex> lock(machine.mutex);
    DeviceState& state = machine.State(m_device);
    if (requestControl != 0 || mode != 0)
        return DEV_INVALID_PARAMETER;
    if (!state.open)
        return DEV_NOT_OPEN;
    // Aborted requests go behind those already finished, so real blocks are handed out first:
    // finished 2 with 0 and 1 queued becomes 2, 0, 1. Requests already handed out are untouched,
    // and the aborted ones still need a wait and an unlock to become free.
    for (const int number : state.queue) {
        RequestSlot& slot = *state.slots[number];
        slot.state = SlotState::Finished;
        slot.result = rrRequestAborted;
        slot.nullData = true;
        slot.width = slot.height = slot.linePitch = 0;
        slot.frameNr = -1;  // never filled: no block of the line clock
        slot.finishedAt = detail::NowMicroseconds();
        state.finished.push_back(number);
    }
    // Emptied under the same lock, or a block could still fill a request that is already listed as
    // finished.
    state.queue.clear();
    state.resets += 1;
    // Wakes every waiter, since one reset can finish several requests at once.
    state.finishedChanged.notify_all();
    return DMR_NO_ERROR;
}

// The property is built before the null check, which is harmless because its constructor only
// stores the pointer. The index 0 has no meaning for a device-wide value.
SystemSettings::SystemSettings(Device* device) : requestCount(device, PropertyI::RequestCountKind, 0)
{
    if (!device)
        detail::Throw(DEV_INVALID_PARAMETER);
}

CameraSettingsFrameGrabber::CameraSettingsFrameGrabber(Device* device, const std::string& settingName)
    : type(device, PropertyI::CameraTypeKind, 0)
{
    if (!device || settingName != "Base")
        detail::Throw(DEV_INVALID_PARAMETER);
}

// Holds a position in the device's description table, not the sizes. Width and height are looked
// up at each read and follow a table set later.
CameraDescription::CameraDescription(Device* device, int index)
    : activeVideoAoi{PropertyI(device, PropertyI::AoiWidth, index), PropertyI(device, PropertyI::AoiHeight, index)}
{
}

CameraDescriptionManager::CameraDescriptionManager(Device* device) : m_device(device)
{
    if (!device)
        detail::Throw(DEV_INVALID_PARAMETER);
}

CameraDescriptionManager::~CameraDescriptionManager()
{
    for (CameraDescription* description : m_descriptions)
        delete description;
}

CameraDescription* CameraDescriptionManager::cameraDescriptionByName(const std::string& name)
{
    Machine& machine = Machine::Instance();
    machine.Hook(Operation::DescriptionLookup, m_device->index());
    int found = -1;
    {
        std::lock_guard<std::mutex> lock(machine.mutex);
        const auto& descriptions = machine.State(m_device).table.descriptions;
        for (size_t i = 0; i < descriptions.size(); ++i)
            if (descriptions[i].name == name) {
                // The first entry wins when two share a name.
                found = static_cast<int>(i);
                break;
            }
    }
    if (found < 0)
        return nullptr;
    // Every successful lookup makes a new object, even for a name found before. The list holds
    // pointers, so its growth does not move descriptions already given out; they live until the
    // manager's destructor deletes them.
    m_descriptions.push_back(new CameraDescription(m_device, found));
    return m_descriptions.back();
}

}  // namespace acquire
}  // namespace mvIMPACT
