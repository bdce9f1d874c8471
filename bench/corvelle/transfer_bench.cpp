// Corvelle's pixel receiver against a plain receive loop in the same run: 20,000 lines (437.76 MB)
// from a sender of the benchmark's own on a loopback address, goal: the receiver at least 0.9 of the
// plain loop's rate.
//
// Both sides are timed from the start of the connection to the last byte, and both receive into
// memory that was allocated just before and never touched, as a scan does: the camera makes the image
// before the stage moves, and the receive writes its pages first. A plain loop into a buffer that is
// reused (its pages already there) is shown beside, as the network's ceiling without page faults.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ImageTransfer.h"
#include "IScanner01.h"
#include "loopback_sender.h"

namespace {

const char* const kAddress = "127.0.0.62";
const int kPixelPort = 61215;
const int kLines = 20000;

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};

// The plain receive loop: connect and recv until the buffer is full. Into fresh memory, allocated for
// each transfer and never touched before, as the scan's image; or into one buffer that earlier
// transfers have filled already.
void PlainLoop(benchmark::State& state, bool freshMemory)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * corvelle::kLineBytes;
    std::unique_ptr<unsigned char[]> reused(freshMemory ? nullptr : new unsigned char[bytes]());
    LoopbackSender sender(kAddress, kPixelPort);
    for (auto _ : state) {
        std::unique_ptr<unsigned char, FreeDeleter> fresh(
            freshMemory ? static_cast<unsigned char*>(std::malloc(bytes)) : nullptr);
        unsigned char* buffer = freshMemory ? fresh.get() : reused.get();
        sender.Serve(bytes);
        const Clock::time_point begin = Clock::now();
        const std::size_t received = PlainReceive(kAddress, kPixelPort, buffer, bytes);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        if (!sender.Finish() || received != bytes)
            state.SkipWithError("the plain receive came up short");
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_PlainReceive(benchmark::State& state)
{
    PlainLoop(state, true);
}

void BM_PlainReceiveReusedBuffer(benchmark::State& state)
{
    PlainLoop(state, false);
}

// The camera's receiver: a new scan image, then start and poll every millisecond as the scan's watch
// loop does. (A finer poll costs the machine more than it measures: its wake-ups compete with the
// receiving and the sending thread.)
void BM_CorvelleTransfer(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    const std::size_t bytes = static_cast<std::size_t>(lines) * corvelle::kLineBytes;
    LoopbackSender sender(kAddress, kPixelPort);
    corvelle::ImageTransfer transfer;
    for (auto _ : state) {
        std::shared_ptr<image_t> image = corvelle::CreateScanImage(lines, 100.0, 275.625);
        sender.Serve(bytes);
        const Clock::time_point begin = Clock::now();
        transfer.Start(kAddress, image);
        bool failed = false;
        try {
            while (transfer.Receiving())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } catch (const IScannerBase::Exception&) {
            failed = true;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        if (!sender.Finish() || failed || transfer.Received() != bytes)
            state.SkipWithError("the transfer did not complete");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_PlainReceive)->Arg(kLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CorvelleTransfer)->Arg(kLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainReceiveReusedBuffer)->Arg(kLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Keeps each benchmark's rate (the median when repeated) for the ratio at the end.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end())
                rates[run.run_name.function_name] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double plain = reporter.rates["BM_PlainReceive"];
    const double corvelle = reporter.rates["BM_CorvelleTransfer"];
    const double reused = reporter.rates["BM_PlainReceiveReusedBuffer"];
    if (plain > 0 && corvelle > 0)
        std::printf("Corvelle transfer of %d lines: %.2f GB/s; plain loop into fresh memory %.2f GB/s: ratio %.3f "
                    "(goal >= 0.9); plain loop into a reused buffer %.2f GB/s (ratio %.3f)\n",
                    kLines, corvelle / 1e9, plain / 1e9, corvelle / plain, reused / 1e9,
                    reused > 0 ? corvelle / reused : 0.0);
    return 0;
}
