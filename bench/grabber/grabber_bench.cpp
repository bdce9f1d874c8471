// What the simulated grabber and the raster's preparation cost the machine a scan runs on: the
// stand-in's processor time per delivered line (its producer thread, at the default block and width,
// for a consumer that hands every request straight back), and the prefault of a large raster in MB/s
// with the longest time another thread of the process then waited to map a page.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "LargeBuffer.h"
#include "grabber_blocks.h"
#include "mvIMPACT/acquire.h"
#include "mvIMPACT/acquire_simulation.h"

namespace mv = mvIMPACT::acquire;
namespace sim = mvIMPACT::acquire::simulation;

namespace {

using namespace grabber_bench;

double ProcessCpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double ThreadCpuSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One grabber at multiple x 22,050 lines/s with `requests` requests, all but one queued, served by this
// thread for a second after a settling tenth: the processor time of the process less this thread's is
// the stand-in's producer.
void BM_StandIn_Delivery(benchmark::State& state)
{
    const double rate = kDefaultRate * static_cast<double>(state.range(0));
    const int requests = static_cast<int>(state.range(1));
    ResetMachine(rate);
    mv::DeviceManager manager;
    mv::Device* device = manager.getDevice(0);
    device->open();
    mv::FunctionInterface functions(device);
    mv::SystemSettings(device).requestCount.write(requests);
    for (int i = 0; i < requests - 1; ++i)
        functions.imageRequestSingle();
    // Takes whatever finished for `seconds`, handing the request before back as the cameras do.
    int held = -1;
    const auto serve = [&](double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const int number = functions.imageRequestWaitFor(100);
            if (number < 0)
                continue;
            if (held >= 0)
                functions.imageRequestUnlock(held);
            held = number;
            functions.imageRequestSingle();
        }
    };
    serve(0.1);
    double producerCpu = 0, wall = 0;
    uint64_t delivered = 0, overruns = 0, late = 0;
    for (auto _ : state) {
        const sim::Counters before = sim::GetCounters(0);
        const double process = ProcessCpuSeconds(), own = ThreadCpuSeconds();
        const auto begin = std::chrono::steady_clock::now();
        serve(1.0);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        producerCpu += (ProcessCpuSeconds() - process) - (ThreadCpuSeconds() - own);
        const sim::Counters after = sim::GetCounters(0);
        delivered += after.delivered - before.delivered;
        overruns += after.overruns - before.overruns;
        late += after.late - before.late;
    }
    device->close();
    sim::Reset(sim::MachineConfig());
    const double lines = static_cast<double>(delivered) * kBlockLines;
    state.counters["cpu_us_per_line"] = lines > 0 ? producerCpu / lines * 1e6 : 0;
    state.counters["core_share"] = wall > 0 ? producerCpu / wall : 0;
    state.counters["delivered_lines"] = lines;
    state.counters["overruns"] = static_cast<double>(overruns);
    state.counters["late"] = static_cast<double>(late);
}

// Maps, touches and unmaps one small page-aligned area again and again until told to stop, keeping
// the longest of those rounds: how long a thread that needs the memory map waited for it.
class MapProbe {
public:
    MapProbe() : m_thread([this] { Run(); }) {}
    ~MapProbe()
    {
        m_stop = true;
        m_thread.join();
    }
    double LongestSeconds() const { return m_longest.load(); }

private:
    void Run()
    {
        while (!m_stop) {
            const auto begin = std::chrono::steady_clock::now();
            void* memory = mmap(nullptr, 1 << 16, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory != MAP_FAILED) {
                static_cast<volatile char*>(memory)[0] = 1;
                munmap(memory, 1 << 16);
            }
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            if (took > m_longest.load())
                m_longest = took;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<double> m_longest{0.0};
    std::thread m_thread;
};

// A raster of `state.range(0)` MB mapped and prefaulted, as a scan prepares one while the stage moves
// to its start; its unmapping is not timed. With `state.range(1)` set, another thread maps memory
// meanwhile (which costs the prefault some of its speed): the longest it waited is told.
void BM_Prefault(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    double longest = 0;
    for (auto _ : state) {
        std::unique_ptr<MapProbe> probe(state.range(1) ? new MapProbe : nullptr);
        LargeBuffer buffer(bytes);
        buffer.Prefault();
        state.PauseTiming();
        if (probe)
            longest = std::max(longest, probe->LongestSeconds());
        probe.reset();
        buffer.Reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                        static_cast<double>(bytes) / 1e6,
                                                    benchmark::Counter::kIsRate);
    state.counters["longest_map_ms"] = longest * 1e3;
}

}  // namespace

BENCHMARK(BM_StandIn_Delivery)
    ->ArgNames({"rate_x", "requests"})
    ->Args({1, 16})
    ->Args({2, 16})
    ->Args({2, 30})
    ->Args({4, 16})
    ->Args({4, 58})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Prefault)
    ->ArgNames({"MB", "mapping_beside"})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Iterations(16)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
