// The simulated camera: a test chart a person can look at, fed block by block at the line rate.
#include <algorithm>
#include <cstring>

#include "machine.h"

namespace mvIMPACT {
namespace acquire {
namespace simulation {

namespace {

// The window that the line-scan camera's sync test samples: every second pixel around pixel 2c.
void SyncWindow(int width, int& first, int& last)
{
    const int c = ((width / 2) * 3) / 8;
    first = std::max(0, 2 * c - 100);
    last = std::min(width - 1, 2 * c + 98);
}

void SetPixel(unsigned char* out, int x, unsigned char r, unsigned char g, unsigned char b)
{
    out[3 * x] = r;
    out[3 * x + 1] = g;
    out[3 * x + 2] = b;
}

// Without its index and marker: four bands of 128 lines (grey ramp, colour bars, stripes of growing
// period, colour gradient), a grid every 256 pixels and 128 lines. The second grabber's chart has red
// and blue swapped, so that a person can tell the two halves of a merged image apart.
void ChartBase(uint32_t lineIndex, int width, int device, unsigned char* out)
{
    static const unsigned char kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                              {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    const int y = static_cast<int>(lineIndex % detail::kChartTileLines);
    const int band = y / 128;
    const int span = std::max(1, width - 1);
    for (int x = 0; x < width; ++x) {
        const unsigned char ramp = static_cast<unsigned char>(x * 255 / span);
        switch (band) {
        case 0:
            SetPixel(out, x, ramp, ramp, ramp);
            break;
        case 1: {
            const int bar = std::min(7, x * 8 / std::max(1, width));
            SetPixel(out, x, kBars[bar][0], kBars[bar][1], kBars[bar][2]);
            break;
        }
        case 2: {
            const int period = 2 + 30 * x / span;
            const unsigned char v = (x / std::max(1, period / 2)) % 2 ? 255 : 0;
            SetPixel(out, x, v, v, v);
            break;
        }
        default:
            SetPixel(out, x, ramp, static_cast<unsigned char>((y - 384) * 2), static_cast<unsigned char>(255 - ramp));
            break;
        }
        if (x % 256 < 2 || y % 128 < 2)
            SetPixel(out, x, 64, 64, 64);
        if (device == 1)
            std::swap(out[3 * x], out[3 * x + 2]);
    }
    // Keep the sync window dark in blue so that the chart itself never looks like a marker.
    int first = 0, last = -1;
    SyncWindow(width, first, last);
    for (int x = first; x <= last; ++x)
        out[3 * x + 2] = std::min<unsigned char>(out[3 * x + 2], 96);
}

void StampLine(uint32_t lineIndex, int width, int syncPeriod, int markerLines, unsigned char* out)
{
    for (int bit = 0; bit < 32 && 2 * bit + 1 < width; ++bit) {
        const unsigned char v = (lineIndex >> (31 - bit)) & 1u ? 255 : 0;
        SetPixel(out, 2 * bit, v, v, v);
        SetPixel(out, 2 * bit + 1, v, v, v);
    }
    if (width * 3 >= 196) {
        for (int i = 0; i < 4; ++i)
            out[192 + i] = static_cast<unsigned char>(lineIndex >> (8 * i));
    }
    if (syncPeriod > 0 && static_cast<int>(lineIndex % static_cast<uint32_t>(syncPeriod)) < markerLines) {
        int first = 0, last = -1;
        SyncWindow(width, first, last);
        for (int x = first; x <= last; ++x)
            SetPixel(out, x, 255, 255, 255);
    }
}

}  // namespace

void ChartLine(uint32_t lineIndex, int width, int syncPeriod, int markerLines, unsigned char* out, int device)
{
    ChartBase(lineIndex, width, device, out);
    StampLine(lineIndex, width, syncPeriod, markerLines, out);
}

uint32_t ChartLineIndex(const unsigned char* line)
{
    return static_cast<uint32_t>(line[192]) | static_cast<uint32_t>(line[193]) << 8 |
           static_cast<uint32_t>(line[194]) << 16 | static_cast<uint32_t>(line[195]) << 24;
}

}  // namespace simulation

namespace detail {

std::shared_ptr<const ChartTile> DrawChartTile(int width, int device, int64_t number)
{
    auto tile = std::make_shared<ChartTile>();
    const size_t pitch = static_cast<size_t>(width) * 3;
    tile->bytes.resize(pitch * kChartTileLines);
    for (int y = 0; y < kChartTileLines; ++y)
        simulation::ChartLine(static_cast<uint32_t>(y), width, 0, 0, &tile->bytes[pitch * y], device);
    tile->width = width;
    tile->number = number;
    return tile;
}

// The request the block goes into: a queued one whose buffer holds the block's lines of the chart
// already (from an earlier turn of the pool), so that only their index bars and marker need writing,
// else the oldest. Which request a block fills is the grabber's business; the blocks still finish
// in their order.
int Machine::TakeForFilling(DeviceState& state, int64_t frame)
{
    if (!state.open || state.queue.empty()) {
        state.overruns += 1;
        return -1;
    }
    const int first = ChartFirstLine(frame, state.chartLines);
    auto chosen = state.queue.begin();
    for (auto it = state.queue.begin(); it != state.queue.end(); ++it) {
        const RequestSlot& slot = *state.slots[*it];
        if (slot.chartTile == state.chart->number && slot.chartFirst == first) {
            chosen = it;
            break;
        }
    }
    const int number = *chosen;
    state.queue.erase(chosen);
    state.slots[number]->state = SlotState::Filling;
    return number;
}

// Runs on the producer thread only; the slot is its own until FinishFilling. The buffer was mapped
// when the request was made (see MapRequestBuffers): nothing is allocated here.
void Machine::FillFromChart(DeviceState& state, RequestSlot& slot, int64_t frame)
{
    const ChartTile& tile = *state.chart;
    const int width = state.chartWidth;
    const int lines = state.chartLines;
    const size_t pitch = static_cast<size_t>(width) * 3;
    const int tileFirst = ChartFirstLine(frame, lines);
    // Only what differs from the chart lines the buffer holds is written: the lines the poisoning of
    // an unlock overwrote, the marker's window (which the last turn may have whitened), the bars.
    const bool holdsTheLines = slot.chartTile == tile.number && slot.chartFirst == tileFirst &&
                               slot.capacity >= pitch * lines;
    const size_t restoredLines = holdsTheLines ? (slot.clobbered + pitch - 1) / pitch : static_cast<size_t>(lines);
    unsigned char* out = slot.Reserve(pitch * lines);
    const uint32_t first = static_cast<uint32_t>(static_cast<uint64_t>(frame) * static_cast<uint64_t>(lines));
    int markerFirst = 0, markerLast = -1;
    if (state.chartSyncPeriod > 0)
        simulation::SyncWindow(width, markerFirst, markerLast);
    for (int j = 0; j < lines; ++j) {
        const uint32_t index = first + static_cast<uint32_t>(j);
        const unsigned char* chart = &tile.bytes[pitch * (index % kChartTileLines)];
        unsigned char* line = out + pitch * j;
        if (static_cast<size_t>(j) < restoredLines)
            std::memcpy(line, chart, pitch);
        else if (markerLast >= markerFirst)
            std::memcpy(line + 3 * markerFirst, chart + 3 * markerFirst,
                        3 * static_cast<size_t>(markerLast - markerFirst + 1));
        simulation::StampLine(index, width, state.chartSyncPeriod, lines, line);
    }
    slot.chartTile = tile.number;
    slot.chartFirst = tileFirst;
    slot.clobbered = 0;
    slot.nullData = false;
    slot.width = width;
    slot.height = lines;
    slot.linePitch = static_cast<int>(pitch);
    slot.pixelPitch = 3;
    slot.frameNr = frame;
}

// Before the clock starts, on a buffer of its own: both ways of filling a buffer once, so that the
// timed loop's first pass finds the code and the stack it runs on in memory. A page it touched first
// would wait for the process's memory map, which another thread (a raster's prefault) may hold.
// Producer thread, as it starts; reads only what the open set.
void Machine::RehearseDelivery(DeviceState& state)
{
    if (!state.chart)
        return;
    RequestSlot scratch;
    FillFromChart(state, scratch, 0);
    FillFromChart(state, scratch, 0);
    NowMicroseconds();
}

void Machine::FinishFilling(DeviceState& state, int number, bool failed)
{
    RequestSlot& slot = *state.slots[number];
    slot.result = failed ? rrError : rrOK;
    slot.finishedAt = NowMicroseconds();
    slot.state = SlotState::Finished;
    state.finished.push_back(number);
    state.delivered += 1;
    state.finishedChanged.notify_all();
}

namespace {

int PerDevice(const std::vector<int>& values, int device)
{
    return device >= 0 && device < static_cast<int>(values.size()) ? values[static_cast<size_t>(device)] : 0;
}

}  // namespace

// Block `frame` of the line clock is due when its last line has been exposed: (frame + 1) block
// periods after the clock started. Computed from the start each time, so that no rounding piles up
// and every producer on the clock gives the same lines the same number. The loop only delivers: the
// chart and the request buffers were made when the device opened and its request count was set.
void Machine::ProducerLoop(DeviceState* state)
{
    using Clock = std::chrono::steady_clock;
    RehearseDelivery(*state);
    std::unique_lock<std::mutex> lock(mutex);
    // Nothing is delivered before the device acquires.
    state->producerWake.wait(lock, [&] { return state->producerStop || state->onClock; });
    const double rate = state->lineRate;
    const int blockLines = state->chartLines;
    const double periodSeconds = blockLines / rate;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(periodSeconds));
    const auto dueOf = [&](int64_t frame) {
        return clockStart +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((frame + 1) * periodSeconds));
    };
    const auto elapsedBlocks = [&] {
        return static_cast<int64_t>(std::chrono::duration<double>(Clock::now() - clockStart).count() / periodSeconds);
    };
    const int dropEvery = PerDevice(config.dropEvery, state->index);
    const int failEvery = config.failEvery;
    const int64_t firstFrame = state->firstFrame;
    int64_t frame = firstFrame;
    while (!state->producerStop) {
        const auto due = dueOf(frame);
        state->producerWake.wait_until(lock, due, [&] { return state->producerStop; });
        if (state->producerStop)
            break;
        // A producer thread kept from running catches up in a burst, which a grabber never does;
        // counted so that overruns it causes can be told apart.
        const auto now = Clock::now();
        if (now - due > period)
            state->late += 1;
        state->longestLate = std::max(state->longestLate, std::chrono::duration<double>(now - due).count());
        // Kept from running for more than a second, it goes on with the latest block: the grabber has
        // lost the ones between, and the clock's numbering stays that of the other grabbers.
        if (now - due > std::chrono::seconds(1)) {
            const int64_t latest = std::max(frame, elapsedBlocks() - 1);
            state->overruns += static_cast<uint64_t>(latest - frame);
            frame = latest;
        }
        const int64_t produced = frame - firstFrame + 1;  // this block's count on this grabber
        const bool failed = failEvery > 0 && produced % failEvery == 0;
        if (dropEvery > 0 && (frame + 1) % dropEvery == 0) {
            state->dropped += 1;
        } else {
            const int number = TakeForFilling(*state, frame);
            if (number >= 0) {
                RequestSlot& slot = *state->slots[number];
                lock.unlock();
                FillFromChart(*state, slot, frame);
                lock.lock();
                FinishFilling(*state, number, failed);
            }
        }
        frame += 1;
    }
    if (state->onClock) {
        state->onClock = false;
        producersOnClock -= 1;
    }
}

void Machine::StartProducer(DeviceState& state)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!state.open || state.closing || state.producer.joinable() || state.producerStarting ||
            state.lineRate <= 0)
            return;
        state.producerStop = false;
        state.onClock = false;
        state.producerStarting = true;
    }
    // Made without the mutex: a thread's stack is mapped memory, and mapping may wait for the
    // process's memory map while another device's producer needs the mutex.
    std::thread producer;
    try {
        producer = std::thread(&Machine::ProducerLoop, this, &state);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        state.producerStarting = false;
        state.producerWake.notify_all();
        throw;
    }
    std::lock_guard<std::mutex> lock(mutex);
    state.producer = std::move(producer);
    state.producerStarting = false;
    state.producerWake.notify_all();  // a stop that came meanwhile now takes the thread
    if (state.acquiring)
        StartAcquiring(state);
}

void Machine::StartAcquiring(DeviceState& state)
{
    state.acquiring = true;
    if (!state.producer.joinable() || state.onClock || state.lineRate <= 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (producersOnClock == 0)
        clockStart = now;
    // The block under way on the clock as the grabber starts to acquire, by as many blocks later as
    // the grabber starts late.
    const double periodSeconds = state.chartLines / state.lineRate;
    state.firstFrame = static_cast<int64_t>(std::chrono::duration<double>(now - clockStart).count() / periodSeconds) +
                       PerDevice(config.startLate, state.index);
    state.onClock = true;
    producersOnClock += 1;
    state.producerWake.notify_all();
}

void Machine::StopProducer(DeviceState& state)
{
    std::thread producer;
    {
        std::unique_lock<std::mutex> lock(mutex);
        state.producerStop = true;
        state.producerWake.notify_all();
        // A producer that another thread is starting is this stop's to join too.
        state.producerWake.wait(lock, [&] { return !state.producerStarting; });
        producer = std::move(state.producer);
    }
    if (producer.joinable())
        producer.join();
}

}  // namespace detail
}  // namespace acquire
}  // namespace mvIMPACT
