// Gemmaris's merge of one pair of 32-line blocks at the default width into a warm output line, in
// input bytes per second, against memcpy of the same input bytes in the same run; and whole captures
// on two simulated grabbers at twice the default line rate, counting the pairs lost.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <iomanip>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "camera.h"
#include "debug_output.h"
#include "grabber_blocks.h"
#include "mvIMPACT/acquire_simulation.h"

namespace sim = mvIMPACT::acquire::simulation;

namespace {

using namespace grabber_bench;

const size_t kPairBytes = 2 * kBlockBytes;
// The default settings sum 70 camera lines into one output line.
const int kLinesPerOutputLine = 70;

raster_descriptor_t BlockDescriptor(std::vector<unsigned char>& bytes)
{
    raster_descriptor_t block(libutil::vector2t_t<int>{kWidth, kBlockLines}, 3);
    block.data = bytes.data();
    return block;
}

// Arms a capture of `outputLines` lines of kLinesPerOutputLine camera lines each.
void StartCapture(CCamera& camera, int outputLines)
{
    const double resolution[2] = {100.0, 100.0 * kLinesPerOutputLine};
    camera.SetResolution(resolution);
    // yOut is 100 dpi: 254 micrometres a line, and a little more so the truncation lands on the count.
    camera.StartCapture(false, outputLines * 254 + 10, {});
}

void BM_Memcpy_Pair(benchmark::State& state)
{
    const std::vector<unsigned char> left = ChartBlock(0), right = ChartBlock(1);
    std::vector<unsigned char> target(kPairBytes, 1);
    for (auto _ : state) {
        std::memcpy(target.data(), left.data(), kBlockBytes);
        std::memcpy(target.data() + kBlockBytes, right.data(), kBlockBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPairBytes));
}

// The camera is opened on grabbers that send nothing, so its thread never merges: the benchmark
// stands in for it and merges the same pair again and again into a few output lines.
void BM_MergeLines_Pair(benchmark::State& state)
{
    // Every restarted capture ends with a tally line on the debugger output: thousands here.
    debugoutput::SetSink([](const std::string&) {});
    ResetMachine(0, 2);
    CCamera camera;
    camera.Open();
    std::vector<unsigned char> left = ChartBlock(0), right = ChartBlock(1);
    const raster_descriptor_t block1 = BlockDescriptor(left), block2 = BlockDescriptor(right);
    const int outputLines = 4;
    StartCapture(camera, outputLines);
    // Touch the raster once; later captures of this size reuse the same buffer.
    while (!camera.MergeLines(block1, block2)) {
    }
    camera.AbortCapture();
    StartCapture(camera, outputLines);
    for (auto _ : state) {
        if (camera.MergeLines(block1, block2)) {
            state.PauseTiming();
            camera.AbortCapture();
            StartCapture(camera, outputLines);
            state.ResumeTiming();
        }
        benchmark::ClobberMemory();
    }
    camera.AbortCapture();
    camera.Close();
    debugoutput::SetSink(nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPairBytes));
}

// Half a second of lines on both grabbers at multiple x 22,050 lines/s; the time is the wall time from
// the capture start to completion. Lost pairs: blocks that found no queued request on either grabber.
void BM_Capture_EndToEnd(benchmark::State& state)
{
    const double rate = kDefaultRate * static_cast<double>(state.range(0));
    const int outputLines = static_cast<int>(rate * 0.5) / kLinesPerOutputLine;
    ResetMachine(rate, 2);
    CCamera camera;
    camera.SetLineRate(rate);  // as the scanner's Open does from its settings: it sizes the request pools
    camera.Open();
    // The raster is allocated and touched by the first capture; the timed ones reuse it.
    StartCapture(camera, outputLines);
    while (camera.GetState() == CameraCapturing)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const sim::Counters before1 = sim::GetCounters(0), before2 = sim::GetCounters(1);
    uint64_t cameraLines = 0;
    int failed = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        StartCapture(camera, outputLines);
        while (camera.GetState() == CameraCapturing)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        failed += camera.GetState() == CameraError;
        cameraLines += static_cast<uint64_t>(outputLines) * kLinesPerOutputLine;
    }
    const sim::Counters after1 = sim::GetCounters(0), after2 = sim::GetCounters(1);
    camera.Close();
    state.SetBytesProcessed(static_cast<int64_t>(cameraLines * kLineBytes * 2));
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(cameraLines), benchmark::Counter::kIsRate);
    state.counters["target_lines_per_s"] = rate;
    state.counters["lost_pairs"] = static_cast<double>((after1.overruns - before1.overruns) +
                                                       (after2.overruns - before2.overruns));
    state.counters["producer_late"] = static_cast<double>((after1.late - before1.late) + (after2.late - before2.late));
    state.counters["failed_captures"] = failed;
}

// Prints the merge's throughput as a fraction of memcpy's, both measured in this run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a saved run reads plainly.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end())
                m_rates[run.benchmark_name()] = bytes->second.value;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto merge = m_rates.find("BM_MergeLines_Pair"), copy = m_rates.find("BM_Memcpy_Pair");
        if (merge != m_rates.end() && copy != m_rates.end() && copy->second > 0)
            GetOutputStream() << "merge / memcpy (input bytes per second): " << std::fixed << std::setprecision(3)
                              << merge->second / copy->second << std::endl;
    }

private:
    std::map<std::string, double> m_rates;
};

}  // namespace

BENCHMARK(BM_Memcpy_Pair);
BENCHMARK(BM_MergeLines_Pair);
BENCHMARK(BM_Capture_EndToEnd)->Arg(2)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
