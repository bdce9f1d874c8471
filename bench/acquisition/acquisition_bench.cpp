// Block handling into warm and never-touched rasters, each against plain memcpy of the same bytes into
// the same kind and state of memory (a large buffer, warm or never touched), and
// end-to-end captures through the simulated grabber's producer at 1x and 4x the default line rate,
// into a warm raster and into a new raster for every capture, unprepared and prepared.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LargeBuffer.h"
#include "acquisition.h"
#include "grabber_blocks.h"
#include "mvIMPACT/acquire_simulation.h"
#include "xmlconfiguration.h"

namespace sim = mvIMPACT::acquire::simulation;

namespace {

using namespace grabber_bench;

const int kRasterLines = 2048;  // 44.8 MB: larger than the caches, as a scan's raster is

// The log goes to a drive folder without "temp", so it is dropped and costs nothing.
void QuietLog()
{
    static char folder[] = "/tmp/acquisition-bench.XXXXXX";
    static bool done = false;
    if (!done && mkdtemp(folder))
        setenv("SCANNER_DRIVE_C", folder, 1);
    done = true;
}

// A camera opened on a grabber that sends nothing: its thread idles in its waits.
struct IdleCamera {
    IdleCamera()
    {
        QuietLog();
        ResetMachine(0);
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

// The baselines copy into the kind of memory the rasters are: a large buffer (huge pages where the
// kernel allows), here already touched once, as a reused raster is.
void BM_Memcpy_Warm(benchmark::State& state)
{
    const auto source = ChartBlock();
    LargeBuffer raster(kLineBytes * kRasterLines);
    std::memset(raster.Data(), 1, raster.Size());
    int line = 0;
    for (auto _ : state) {
        std::memcpy(raster.Data() + kLineBytes * line, source.data(), kBlockBytes);
        benchmark::ClobberMemory();
        line = (line + kBlockLines) % kRasterLines;
    }
    SetBlockCounters(state);
}

void BM_HandleBlock_Warm(benchmark::State& state)
{
    IdleCamera idle;
    const auto source = ChartBlock();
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

// A fresh, never-touched large buffer each time the previous one is full, of the same alternating
// sizes as the camera's captures below, mapped as a new raster is.
void BM_Memcpy_Cold(benchmark::State& state)
{
    const auto source = ChartBlock();
    LargeBuffer raster;
    int lines = kRasterLines + kBlockLines;
    int line = 0;
    for (auto _ : state) {
        if (line == 0) {
            state.PauseTiming();
            lines = lines == kRasterLines ? kRasterLines + kBlockLines : kRasterLines;
            raster.Reset();
            raster = LargeBuffer(kLineBytes * lines);
            state.ResumeTiming();
        }
        std::memcpy(raster.Data() + kLineBytes * line, source.data(), kBlockBytes);
        benchmark::ClobberMemory();
        line = (line + kBlockLines) % lines;
    }
    SetBlockCounters(state);
}

// Captures of alternating sizes, so every capture gets a newly allocated, never-touched raster.
void BM_HandleBlock_Cold(benchmark::State& state)
{
    IdleCamera idle;
    const auto source = ChartBlock();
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

// How the raster of each timed capture comes about.
enum RasterMode {
    kWarmRaster = 0,      // every capture reuses the raster that an untimed first capture touched
    kNewRaster = 1,       // the line count alternates: every capture gets a newly mapped raster whose
                          // pages the acquisition thread's copy touches first
    kPreparedRaster = 2,  // as kNewRaster, but prepared before the start as the scanner does while
                          // the stage moves to the start position
};

// Whole captures of half a second of lines through the producer at multiple x 22,050 lines/s of
// 21,888 bytes; the time is the wall time from each capture start to completion, and the lost blocks
// are those of the captures (blocks that pass while the camera is idle belong to no image).
void BM_Capture_EndToEnd(benchmark::State& state)
{
    QuietLog();
    const double rate = kDefaultRate * static_cast<double>(state.range(0));
    const RasterMode mode = static_cast<RasterMode>(state.range(1));
    const int lines = static_cast<int>(rate * 0.5);  // half a second of lines
    ResetMachine(rate);
    // The camera's line rate, as the settings give it, sizes its request pool.
    CXMLConfiguration configuration;
    configuration.SetValue("linespersec", std::to_string(rate));
    CCamera camera;
    camera.Open(configuration);
    // The untimed first capture settles the producer and, when warm, allocates and touches the raster.
    int captureLines = mode == kWarmRaster ? lines : lines + kBlockLines;
    camera.StartCapture(false, captureLines, nullptr);
    while (camera.GetState() == CameraCapturing)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint64_t capturedLines = 0, overruns = 0, late = 0;
    for (auto _ : state) {
        if (mode != kWarmRaster)
            captureLines = captureLines == lines ? lines + kBlockLines : lines;
        if (mode == kPreparedRaster) {
            state.PauseTiming();
            camera.PrepareCapture(captureLines, nullptr);
            state.ResumeTiming();
        }
        const sim::Counters before = sim::GetCounters(0);
        const auto begin = std::chrono::steady_clock::now();
        camera.StartCapture(false, captureLines, nullptr);
        while (camera.GetState() == CameraCapturing)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        const sim::Counters after = sim::GetCounters(0);
        overruns += after.overruns - before.overruns;
        late += after.late - before.late;
        capturedLines += static_cast<uint64_t>(captureLines);
    }
    camera.Close();
    state.SetBytesProcessed(static_cast<int64_t>(capturedLines * kLineBytes));
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(capturedLines), benchmark::Counter::kIsRate);
    state.counters["target_lines_per_s"] = rate;
    state.counters["overruns"] = static_cast<double>(overruns);
    state.counters["producer_late"] = static_cast<double>(late);
}

}  // namespace

BENCHMARK(BM_Memcpy_Warm);
BENCHMARK(BM_HandleBlock_Warm);
// First touches of memory are slow and vary (a virtual machine's pages): more samples.
BENCHMARK(BM_Memcpy_Cold)->MinTime(3.0);
BENCHMARK(BM_HandleBlock_Cold)->MinTime(3.0);
BENCHMARK(BM_Capture_EndToEnd)
    ->ArgNames({"rate_x", "raster"})
    ->ArgsProduct({{1, 4}, {kWarmRaster, kNewRaster, kPreparedRaster}})
    ->UseManualTime()
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

namespace {

// Keeps each run's figures so that the summary can set them against the warm memcpy of the same run.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            for (const auto& counter : run.counters)
                m_figures[run.run_name.str()][counter.first] = counter.second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // A figure of the first run whose name starts with prefix; -1 when there is none.
    double Figure(const std::string& prefix, const std::string& counter) const
    {
        for (const auto& run : m_figures) {
            if (run.first.rfind(prefix, 0) != 0)
                continue;
            auto found = run.second.find(counter);
            return found == run.second.end() ? -1 : found->second;
        }
        return -1;
    }

private:
    std::map<std::string, std::map<std::string, double>> m_figures;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Like with like: the camera's block handling against memcpy into the same state of memory.
    std::printf("Block handling against memcpy of the same blocks into the same kind of buffer:\n");
    for (const char* state : {"Warm", "Cold"}) {
        const double ours = reporter.Figure(std::string("BM_HandleBlock_") + state, "bytes_per_second");
        const double baseline = reporter.Figure(std::string("BM_Memcpy_") + state, "bytes_per_second");
        if (ours > 0 && baseline > 0)
            std::printf("  %-5s %.2f GB/s against %.2f GB/s, ratio %.2f\n", state, ours / 1e9, baseline / 1e9,
                        ours / baseline);
    }
    std::printf("Captures of half a second of lines, 4 each; blocks lost during the captures (goal: 0, also with a "
                "new raster at 4x):\n");
    const char* const modes[] = {"warm raster", "new raster", "new raster prepared before the start"};
    for (const char* rate : {"1", "4"}) {
        for (int mode : {kWarmRaster, kNewRaster, kPreparedRaster}) {
            const std::string name =
                std::string("BM_Capture_EndToEnd/rate_x:") + rate + "/raster:" + std::to_string(mode) + "/";
            const double overruns = reporter.Figure(name, "overruns");
            if (overruns >= 0)
                std::printf("  %sx, %-37s %.0f overruns, %.0f late producer blocks\n", rate, modes[mode], overruns,
                            reporter.Figure(name, "producer_late"));
        }
    }
    return 0;
}
