// The simulated machine: configuration, request buffers, producers feeding the test chart.
#include "machine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define MV_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define MV_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Both arguments are still evaluated and discarded, so callers compile the same way with and
// without the sanitizer.
#define MV_POISON(p, n) ((void)(p), (void)(n))
#define MV_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace mvIMPACT {
namespace acquire {
namespace detail {

int ChartFirstLine(int64_t frame, int blockLines)
{
    return static_cast<int>((static_cast<uint64_t>(frame) * static_cast<uint64_t>(blockLines)) % kChartTileLines);
}

RequestBuffers MapRequestBuffers(const ChartTile& tile, int blockLines, const std::vector<int>& numbers)
{
    RequestBuffers mapped;
    const size_t pitch = static_cast<size_t>(tile.width) * 3;
    mapped.each = pitch * static_cast<size_t>(std::max(blockLines, 0));
    // Rounds up to a multiple of 64: a block of 100 bytes gets a stride of 128. An empty block
    // counts as 1 byte, so each request still has an address of its own.
    mapped.stride = (std::max<size_t>(mapped.each, 1) + 63) & ~size_t(63);
    mapped.numbers = numbers;
    mapped.tile = tile.number;
    mapped.blockLines = blockLines;
    // The memory stays empty here, which InstallRequests takes as no buffers to hand out.
    if (numbers.empty())
        return mapped;
    mapped.memory = LargeBuffer(mapped.stride * numbers.size());
    mapped.memory.Prefault();
    for (size_t i = 0; i < numbers.size(); ++i) {
        const int first = ChartFirstLine(numbers[i], blockLines);
        for (int j = 0; j < blockLines; ++j)
            std::memcpy(mapped.Of(i) + pitch * j, &tile.bytes[pitch * ((first + j) % kChartTileLines)], pitch);
    }
    return mapped;
}

// Growing does not carry the old bytes over, so the caller has to write the whole block anew.
unsigned char* RequestSlot::Reserve(size_t bytes)
{
    if (bytes > capacity) {
        // Must come before the old buffer is let go, or its addresses would stay poisoned for
        // whatever is mapped there next.
        Unpoison();
        own = LargeBuffer(bytes);
        buffer = own.Data();
        capacity = bytes;
        // The new memory holds no chart lines, so the producer may not treat them as already
        // drawn.
        chartTile = -1;
    }
    used = bytes;
    // Covers the whole capacity rather than just the bytes asked for, since Poison marked all of
    // it.
    MV_UNPOISON(buffer, capacity);
    return buffer;
}

void RequestSlot::Adopt(const RequestBuffers& mapped, size_t i)
{
    // A buffer of equal size is kept too, along with what is recorded about its chart lines.
    if (mapped.each <= capacity)
        return;
    Unpoison();
    buffer = mapped.Of(i);
    capacity = mapped.each;
    chartTile = mapped.tile;
    chartFirst = ChartFirstLine(mapped.numbers[i], mapped.blockLines);
    clobbered = 0;
    // Overwrites the start of the freshly drawn lines and records how much in clobbered, so the
    // buffer enters the pool in the same state as one handed back.
    Poison();
}

// Only a buffer of the slot's own is handed over. One adopted from a shared mapping is merely
// forgotten, as the device owns that mapping.
void RequestSlot::Release(std::vector<LargeBuffer>& released)
{
    Unpoison();
    if (own)
        released.push_back(std::move(own));
    buffer = nullptr;
    capacity = 0;
    chartTile = -1;
    clobbered = 0;
}

// A request handed back must not be read any more: under AddressSanitizer its bytes are poisoned,
// elsewhere its first line is overwritten, so a use after unlock shows as garbage.
void RequestSlot::Poison()
{
    if (!buffer)
        return;
    // The buffer may be poisoned already, and then the memset below would itself be reported.
    MV_UNPOISON(buffer, capacity);
    // Overwriting at most 4096 bytes keeps an unlock cheap for large blocks, and the count tells
    // which chart bytes are no longer intact.
    clobbered = std::min<size_t>(capacity, 4096);
    std::memset(buffer, 0xDB, clobbered);
    MV_POISON(buffer, capacity);
}

void RequestSlot::Unpoison()
{
    if (buffer)
        MV_UNPOISON(buffer, capacity);
}

// The body runs before the members are destroyed, so the poison is lifted while the slot's own
// memory still exists.
RequestSlot::~RequestSlot()
{
    Unpoison();
}

// The device handle stays null until Machine::State sets it right after construction. The
// reservations let the request lists reach kMaxRequestCount without reallocating.
DeviceState::DeviceState(int deviceIndex) : index(deviceIndex), device(nullptr)
{
    slots.reserve(kMaxRequestCount);
    requests.reserve(kMaxRequestCount);
    requestBuffers.reserve(16);
    queue.reserve(kMaxRequestCount);
    finished.reserve(kMaxRequestCount);
}

[[noreturn]] void Throw(int code)
{
    throw ImpactAcquireException(code, ErrorCodeToString(code));
}

// The steady clock never runs backwards, so differences between two values are meaningful, but a
// value says nothing about the time of day.
int64_t NowMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// The whole text must be a number: "12x" is refused, and value is then left untouched, so a
// setting keeps what it had.
bool ParseInt(const std::string& text, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test, because strtol stops at the terminator there just as it does
    // after a complete number.
    if (text.empty() || *end != '\0')
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool ParseDouble(const std::string& text, double& value)
{
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0')
        return false;
    value = parsed;
    return true;
}

// Grabbers a per-grabber key may name: DROP_EVERY_0 .. DROP_EVERY_63.
const int kIndexedDevices = 64;

// Stores value under the device index that key names after prefix ("DROP_EVERY_1" is device 1).
bool ApplyIndexed(std::vector<int>& values, const std::string& prefix, const std::string& key, int value)
{
    // False means the key belongs to another setting, and the caller goes on looking.
    if (key.compare(0, prefix.size(), prefix) != 0)
        return false;
    int device = -1;
    // The prefix matched, so the key is used up even though its index is unusable; nothing is
    // stored.
    if (!ParseInt(key.substr(prefix.size()), device) || device < 0 || device >= kIndexedDevices)
        return true;
    // Devices skipped over get 0: DROP_EVERY_3 = 10 on an empty list gives 0, 0, 0, 10.
    if (static_cast<int>(values.size()) <= device)
        values.resize(static_cast<size_t>(device) + 1, 0);
    values[static_cast<size_t>(device)] = std::max(0, value);
    return true;
}

// A value that does not parse, or a width or block height that is not positive, leaves the earlier
// setting in place. Negative counts and periods become 0.
void ApplySetting(simulation::MachineConfig& config, const std::string& key, const std::string& value)
{
    int number = 0;
    if (ParseInt(value, number) &&
        (ApplyIndexed(config.dropEvery, "DROP_EVERY_", key, number) ||
         ApplyIndexed(config.startLate, "START_LATE_", key, number)))
        return;
    if (key == "DEVICES" && ParseInt(value, number))
        config.devices = std::max(0, number);
    else if (key == "LINE_RATE")
        ParseDouble(value, config.lineRate);
    else if (key == "WIDTH" && ParseInt(value, number) && number > 0)
        config.width = number;
    else if (key == "BLOCK_LINES" && ParseInt(value, number) && number > 0)
        config.blockLines = number;
    else if (key == "SYNC_PERIOD" && ParseInt(value, number))
        config.syncPeriod = std::max(0, number);
    else if (key == "FAIL_EVERY" && ParseInt(value, number))
        config.failEvery = std::max(0, number);
    else if (key == "OPEN_FAILS" && ParseInt(value, number))
        config.openFails = number != 0;
    else if (key == "LOAD_RESULT" && ParseInt(value, number)) {
        // The separate flag lets any number be forced as the result, 0 included.
        config.loadResultForced = true;
        config.loadResult = number;
    }
}

// Stripping the carriage return too lets a file with Windows line ends be read like any other.
std::string Trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return std::string();
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// These names drive both the environment lookup and the unknown-key warning. A new key has to be
// added here and in ApplySetting.
const char* const kKeys[] = {"DEVICES", "LINE_RATE", "WIDTH", "BLOCK_LINES", "SYNC_PERIOD",
                             "FAIL_EVERY", "OPEN_FAILS", "LOAD_RESULT"};
const char* const kIndexedKeys[] = {"DROP_EVERY_", "START_LATE_"};

bool IsKnownKey(const std::string& key)
{
    for (const char* known : kKeys)
        if (key == known)
            return true;
    for (const char* prefix : kIndexedKeys)
        if (key.compare(0, std::strlen(prefix), prefix) == 0)
            return true;
    return false;
}

}  // namespace
}  // namespace detail

namespace simulation {

// Defaults come first, then the file, then the environment, so a variable overrides the same key
// in the file. A file that cannot be opened yields no lines and changes nothing.
MachineConfig ConfigFromEnvironment()
{
    MachineConfig config;
    if (const char* file = std::getenv("SCANNER_MV_CONFIG")) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            line = detail::Trim(line);
            const auto equals = line.find('=');
            if (line.empty() || line[0] == '#' || equals == std::string::npos)
                continue;
            // Splits at the first equals sign; any later one stays part of the value.
            const std::string key = detail::Trim(line.substr(0, equals));
            // A line that changes nothing would otherwise go unnoticed, and the environment's spelling
            // with its prefix is the likely slip.
            if (!detail::IsKnownKey(key))
                std::fprintf(stderr, "SCANNER_MV_CONFIG %s: unknown key \"%s\" ignored (the keys are %s)\n", file,
                             key.c_str(), "DEVICES, LINE_RATE, WIDTH, ... without the SCANNER_MV_ prefix");
            detail::ApplySetting(config, key, detail::Trim(line.substr(equals + 1)));
        }
    }
    for (const char* key : detail::kKeys) {
        if (const char* value = std::getenv((std::string("SCANNER_MV_") + key).c_str()))
            detail::ApplySetting(config, key, detail::Trim(value));
    }
    // Variables cannot be searched by prefix with getenv, so each possible name is tried, such as
    // SCANNER_MV_DROP_EVERY_1.
    for (const char* prefix : detail::kIndexedKeys) {
        for (int device = 0; device < detail::kIndexedDevices; ++device) {
            const std::string key = prefix + std::to_string(device);
            if (const char* value = std::getenv(("SCANNER_MV_" + key).c_str()))
                detail::ApplySetting(config, key, detail::Trim(value));
        }
    }
    return config;
}

}  // namespace simulation

namespace detail {

Machine::Machine()
{
    ApplyConfig(simulation::ConfigFromEnvironment());
}

// Never destroyed: plug-ins' module-wide cameras may still close their devices during process exit.
Machine& Machine::Instance()
{
    // The language runs this initialisation once even when threads race for it, so the environment
    // is read at the first use of the machine.
    static Machine* machine = new Machine();
    return *machine;
}

void Machine::Hook(Operation operation, int device)
{
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = hooks.find(operation);
        if (found == hooks.end())
            return;
        // Copied so that it can run after the lock is gone; a hook may then call back into the
        // machine or replace itself in the map.
        hook = found->second;
    }
    hook(device);
}

// Creates every device up to the one asked for, so State(2) on an empty list makes 0, 1 and 2. The
// states are held by pointer, so references to them survive later growth. The index must not be
// negative.
DeviceState& Machine::State(int device)
{
    while (static_cast<int>(devices.size()) <= device) {
        const int index = static_cast<int>(devices.size());
        devices.push_back(std::make_unique<DeviceState>(index));
        devices.back()->device = NewDevice(index);
        devices.back()->table = DefaultTable(config.width, config.blockLines);
    }
    return *devices[device];
}

simulation::CameraTable Machine::DefaultTable(int width, int blockLines)
{
    simulation::CameraTable table;
    table.typeValid = true;
    table.typeDictionary = {{"Generic_AreaScan", 0}, {"Generic_LineScan", 1}};
    // Selects Generic_LineScan in the dictionary above, the one entry that takes the configured
    // width and block height.
    table.typeValue = 1;
    table.descriptions = {{"Generic_AreaScan", 1024, 768}, {"Generic_LineScan", width, blockLines}};
    return table;
}

void Machine::ApplyConfig(const simulation::MachineConfig& newConfig)
{
    // Stored before the loop, because State builds the tables of new devices from it.
    config = newConfig;
    deviceCount = config.devices;
    // Also covers devices left from a larger configuration: going from 4 to 2 still resets all
    // four.
    for (int i = 0; i < std::max<int>(deviceCount, static_cast<int>(devices.size())); ++i) {
        DeviceState& state = State(i);
        state.openFails = config.openFails;
        state.missing = false;
        state.loadForced = config.loadResultForced;
        state.loadResult = config.loadResult;
        state.loadCalls.clear();
        state.table = DefaultTable(config.width, config.blockLines);
        state.lineRate = config.lineRate;
        // The next open draws its chart anew, as in a process that never opened the device.
        state.chart.reset();
        state.chartWidth = 0;
        state.forcedWaits.clear();
        state.unlocks = state.overruns = state.delivered = state.waits = state.late = state.dropped = 0;
        state.longestLate = 0;
        state.pushedFrames = 0;
        state.opens = state.closes = state.resets = 0;
    }
}

void Machine::CloseDevice(DeviceState& state, std::vector<LargeBuffer>& released)
{
    // Slots let go of their buffers first, so the poison is lifted before the mappings move out.
    // The slots and request handles themselves stay for the next open.
    for (auto& slot : state.slots) {
        slot->state = SlotState::Free;
        slot->Release(released);
    }
    for (LargeBuffer& buffers : state.requestBuffers)
        released.push_back(std::move(buffers));
    state.requestBuffers.clear();
    state.queue.clear();
    state.finished.clear();
    state.requestCount = 0;
    state.open = false;
    state.acquiring = false;
    state.closes += 1;
    // Wakes threads waiting for a finished block, which would otherwise sleep on although none
    // will come.
    state.finishedChanged.notify_all();
}

NewRequests Machine::PlanRequests(const DeviceState& state, int count, std::vector<int>& numbers)
{
    const size_t blockBytes = static_cast<size_t>(state.chartWidth) * 3 * static_cast<size_t>(state.chartLines);
    numbers.clear();
    for (int number = 0; number < count; ++number) {
        const bool exists = number < static_cast<int>(state.slots.size());
        // Requests in use are left out whatever their size, since their buffer cannot be exchanged
        // under the user.
        if (!exists || (state.slots[number]->state == SlotState::Free && state.slots[number]->capacity < blockBytes))
            numbers.push_back(number);
    }
    NewRequests plan;
    // Records the list sizes the plan is based on; InstallRequests compares them with the sizes it
    // finds.
    plan.slotsFrom = static_cast<int>(state.slots.size());
    plan.handlesFrom = static_cast<int>(state.requests.size());
    return plan;
}

void Machine::PrepareRequests(Device* device, const ChartTile& tile, int blockLines, int count,
                              const std::vector<int>& numbers, NewRequests& made)
{
    // Makes nothing when the list already holds count entries, as the lists never shrink.
    for (int number = made.slotsFrom; number < count; ++number)
        made.slots.push_back(std::make_unique<RequestSlot>());
    for (int number = made.handlesFrom; number < count; ++number)
        made.handles.push_back(std::make_unique<Request>(device, number));
    made.buffers = MapRequestBuffers(tile, blockLines, numbers);
}

void Machine::InstallRequests(DeviceState& state, int count, NewRequests& made, NewRequests& unused)
{
    // Made for the sizes the plan saw; should another call have grown the lists meanwhile, its own
    // entries stay and these go unused.
    for (size_t i = 0; i < made.slots.size(); ++i) {
        // An entry goes in only if its number is the next free position. Planned from 4 up to 8
        // with the list grown to 6 meanwhile, entries 4 and 5 go unused while 6 and 7 are
        // installed.
        if (made.slotsFrom + static_cast<int>(i) == static_cast<int>(state.slots.size()) &&
            static_cast<int>(state.slots.size()) < count)
            state.slots.push_back(std::move(made.slots[i]));
        else
            unused.slots.push_back(std::move(made.slots[i]));
    }
    for (size_t i = 0; i < made.handles.size(); ++i) {
        if (made.handlesFrom + static_cast<int>(i) == static_cast<int>(state.requests.size()) &&
            static_cast<int>(state.requests.size()) < count)
            state.requests.push_back(made.handles[i].release());
        else
            unused.handles.push_back(std::move(made.handles[i]));
    }
    RequestBuffers& mapped = made.buffers;
    if (!mapped.memory)
        return;
    for (size_t i = 0; i < mapped.numbers.size(); ++i) {
        const size_t number = static_cast<size_t>(mapped.numbers[i]);
        // A request that went into use meanwhile keeps its buffer; a push would map a larger one.
        if (number < state.slots.size() && state.slots[number]->state == SlotState::Free)
            state.slots[number]->Adopt(mapped, i);
    }
    // Has to follow the adoptions, which compute addresses from this memory. The slots now point
    // into it, so it must live until the device closes.
    state.requestBuffers.push_back(std::move(mapped.memory));
}

// Delivers a pushed block to the oldest queued request, or counts an overrun when the device is
// closed or nothing is queued.
bool Machine::Fill(DeviceState& state, const simulation::Block& block)
{
    const int64_t frame = block.frameNr >= 0 ? block.frameNr : state.pushedFrames;
    // Advances even when the block is lost, so an overrun leaves a gap in the numbering. A block
    // naming frame 10 makes the next unnamed one 11.
    state.pushedFrames = frame + 1;
    if (!state.open || state.queue.empty()) {
        state.overruns += 1;
        return false;
    }
    const int number = state.queue.front();
    state.queue.erase(state.queue.begin());
    RequestSlot& slot = *state.slots[number];
    // Asks for at least one byte so that an empty block still gets a real buffer.
    unsigned char* out = slot.Reserve(std::max<size_t>(block.size, 1));
    if (block.bytes && block.size)
        std::memcpy(out, block.bytes, block.size);
    slot.nullData = block.nullData;
    slot.result = block.result;
    slot.width = block.width;
    slot.height = block.height;
    slot.linePitch = block.linePitch;
    slot.pixelPitch = block.pixelPitch;
    slot.frameNr = frame;
    slot.finishedAt = NowMicroseconds();
    // The pushed bytes replaced any chart lines, so the producer must redraw this buffer in full.
    slot.chartTile = -1;
    slot.state = SlotState::Finished;
    state.finished.push_back(number);
    state.delivered += 1;
    state.finishedChanged.notify_all();
    return true;
}

}  // namespace detail
}  // namespace acquire
}  // namespace mvIMPACT
