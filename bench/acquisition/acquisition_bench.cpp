// Block handling into warm and never-touched rasters against plain memcpy of the same bytes, and
// end-to-end captures through the simulated grabber's producer at 1x and 4x the default line rate.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "acquisition.h"
#include "mvIMPACT/acquire_simulation.h"
#include "xmlconfiguration.h"

namespace sim = mvIMPACT::acquire::simulation;

namespace {

const int kWidth = 7296;
const size_t kLineBytes = kWidth * 3;  // 21,888 bytes
const int kBlockLines = 32;
const size_t kBlockBytes = kLineBytes * kBlockLines;
const int kRasterLines = 2048;  // 44.8 MB: larger than the caches, as a scan's raster is
const double kDefaultRate = 22050.0;

// The log goes to a drive folder without "temp", so it is dropped and costs nothing.
void QuietLog()
{
    static char folder[] = "/tmp/acquisition-bench.XXXXXX";
    static bool done = false;
    if (!done && mkdtemp(folder))
        setenv("SCANNER_DRIVE_C", folder, 1);
    done = true;
}

std::vector<unsigned char> SourceBlock()
{
    std::vector<unsigned char> block(kBlockBytes);
    for (int j = 0; j < kBlockLines; ++j)
        sim::ChartLine(static_cast<uint32_t>(j), kWidth, 0, 0, &block[kLineBytes * j]);
    return block;
}

// A camera opened on a grabber that sends nothing: its thread idles in its waits.
struct IdleCamera {
    IdleCamera()
    {
        QuietLog();
        sim::MachineConfig config;
        config.lineRate = 0;
        config.loadResultForced = true;
        sim::Reset(config);
        camera.Open(configuration);
    }
    ~IdleCamera() { camera.Close(); }
    CXMLConfiguration configuration;
    CCamera camera;
};

void SetBlockCounters(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlockBytes));
}

void BM_Memcpy_Warm(benchmark::State& state)
{
    const auto source = SourceBlock();
    std::vector<unsigned char> raster(kLineBytes * kRasterLines, 1);
    int line = 0;
    for (auto _ : state) {
        std::memcpy(&raster[kLineBytes * line], source.data(), kBlockBytes);
        benchmark::ClobberMemory();
        line = (line + kBlockLines) % kRasterLines;
    }
    SetBlockCounters(state);
}

void BM_HandleBlock_Warm(benchmark::State& state)
{
    IdleCamera idle;
    const auto source = SourceBlock();
    const AcquiredBlock block{source.data(), static_cast<int>(kLineBytes), kWidth, kBlockLines};
    idle.camera.StartCapture(false, kRasterLines, nullptr);
    // Touch the raster once: every later capture of this size reuses the same buffer.
    while (!idle.camera.HandleBlock(block)) {
    }
    idle.camera.StartCapture(false, kRasterLines, nullptr);
    for (auto _ : state) {
        if (idle.camera.HandleBlock(block))
            idle.camera.StartCapture(false, kRasterLines, nullptr);
        benchmark::ClobberMemory();
    }
    SetBlockCounters(state);
}

// A fresh, never-touched buffer each time the previous one is full, of the same alternating sizes
// as the camera's captures below.
void BM_Memcpy_Cold(benchmark::State& state)
{
    const auto source = SourceBlock();
    std::unique_ptr<unsigned char[]> raster;
    int lines = kRasterLines + kBlockLines;
    int line = 0;
    for (auto _ : state) {
        if (line == 0) {
            state.PauseTiming();
            lines = lines == kRasterLines ? kRasterLines + kBlockLines : kRasterLines;
            raster.reset();
            raster.reset(new unsigned char[kLineBytes * lines]);
            state.ResumeTiming();
        }
        std::memcpy(&raster[kLineBytes * line], source.data(), kBlockBytes);
        benchmark::ClobberMemory();
        line = (line + kBlockLines) % lines;
    }
    SetBlockCounters(state);
}

// Captures of alternating sizes, so every capture gets a newly allocated, never-touched raster.
void BM_HandleBlock_Cold(benchmark::State& state)
{
    IdleCamera idle;
    const auto source = SourceBlock();
    const AcquiredBlock block{source.data(), static_cast<int>(kLineBytes), kWidth, kBlockLines};
    int lines = kRasterLines;
    idle.camera.StartCapture(false, lines, nullptr);
    for (auto _ : state) {
        if (idle.camera.HandleBlock(block)) {
            state.PauseTiming();
            lines = lines == kRasterLines ? kRasterLines + kBlockLines : kRasterLines;
            idle.camera.StartCapture(false, lines, nullptr);
            state.ResumeTiming();
        }
        benchmark::ClobberMemory();
    }
    SetBlockCounters(state);
}

// A whole capture of one second of lines through the producer at multiple x 22,050 lines/s of
// 21,888 bytes; the time is the wall time from the capture start to completion.
void BM_Capture_EndToEnd(benchmark::State& state)
{
    QuietLog();
    const double rate = kDefaultRate * static_cast<double>(state.range(0));
    const int lines = static_cast<int>(rate * 0.5);  // half a second of lines
    sim::MachineConfig config;
    config.lineRate = rate;
    config.width = kWidth;
    config.blockLines = kBlockLines;
    config.loadResultForced = true;
    sim::Reset(config);
    CXMLConfiguration configuration;
    CCamera camera;
    camera.Open(configuration);
    // The raster is allocated and touched by the first capture; the timed ones reuse it.
    camera.StartCapture(false, lines, nullptr);
    while (camera.GetState() == CameraCapturing)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const sim::Counters before = sim::GetCounters(0);
    uint64_t capturedLines = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        camera.StartCapture(false, lines, nullptr);
        while (camera.GetState() == CameraCapturing)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        capturedLines += static_cast<uint64_t>(lines);
    }
    const sim::Counters after = sim::GetCounters(0);
    camera.Close();
    state.SetBytesProcessed(static_cast<int64_t>(capturedLines * kLineBytes));
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(capturedLines), benchmark::Counter::kIsRate);
    state.counters["target_lines_per_s"] = rate;
    state.counters["overruns"] = static_cast<double>(after.overruns - before.overruns);
    state.counters["producer_late"] = static_cast<double>(after.late - before.late);
}

}  // namespace

BENCHMARK(BM_Memcpy_Warm);
BENCHMARK(BM_HandleBlock_Warm);
// First touches of memory are slow and vary (a virtual machine's pages): more samples.
BENCHMARK(BM_Memcpy_Cold)->MinTime(3.0);
BENCHMARK(BM_HandleBlock_Cold)->MinTime(3.0);
BENCHMARK(BM_Capture_EndToEnd)->Arg(1)->Arg(4)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
