// Exchanges per second against the controller simulator on a pty (answering at once), each against a
// bare write-and-read round trip of the same query on the same kind of line as the baseline (printed
// as a ratio); and the CPU used while a query waits for its 1.5 s deadline on a silent line. The
// controller's "::executing" lines and the port's debugger lines go to /dev/null while the benchmarks
// run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "IScanner01.h"
#include "motor_fixture.h"

namespace {

// Sends standard output (the "::executing" lines) and the debugger output on standard error (the
// port's "CleanUp() exit") to /dev/null while it lives.
struct QuietOutput {
    QuietOutput() : savedOut(::dup(STDOUT_FILENO)), savedErr(::dup(STDERR_FILENO))
    {
        std::fflush(stdout);
        std::fflush(stderr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietOutput()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut, STDOUT_FILENO);
        ::dup2(savedErr, STDERR_FILENO);
        ::close(savedOut);
        ::close(savedErr);
    }
    int savedOut;
    int savedErr;
};

struct Line {
    explicit Line(const std::vector<std::string>& options = {})
        : motor(folder, 3, options), controller(store)
    {
        controller.Load(store);
        controller.UsePort(3);
    }
    SerialPortFolder folder;
    CXMLConfiguration store;
    MotorSimulator motor;
    TestMotorController controller;
};

// Baseline: the same query written and its reply read with plain blocking calls, no controller.
void BM_BareRoundTrip(benchmark::State& state)
{
    QuietOutput quiet;
    Line line;
    const int fd = ::open(line.motor.linkPath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        throw std::runtime_error("cannot open the simulated port");
    termios raw;
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    const char query[] = "PR MV\r\n";
    char reply[256];
    for (auto _ : state) {
        if (::write(fd, query, sizeof query - 1) != sizeof query - 1)
            throw std::runtime_error("write failed");
        for (;;) {
            const ssize_t n = ::read(fd, reply, sizeof reply);
            if (n <= 0)
                throw std::runtime_error("read failed");
            if (std::memchr(reply, '>', static_cast<std::size_t>(n)))
                break;
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_QueryExchange(benchmark::State& state)
{
    QuietOutput quiet;  // the "::executing" lines, one per exchange
    Line line;
    line.controller.Configure();
    for (auto _ : state)
        benchmark::DoNotOptimize(line.controller.IsMoving());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryExchange)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_Configure(benchmark::State& state)
{
    QuietOutput quiet;
    Line line;
    for (auto _ : state)
        line.controller.Configure();
    state.SetItemsProcessed(state.iterations() * 10);  // one command and nine queries
}
BENCHMARK(BM_Configure)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The CPU column is the thread's CPU time per query that runs into its deadline: no spinning.
void BM_SilentLineTimeout(benchmark::State& state)
{
    QuietOutput quiet;
    Line line({"--silent"});
    try {
        line.controller.Configure();  // opens the port, then fails on its first query
    } catch (const IScannerBase::Exception&) {
    }
    for (auto _ : state) {
        try {
            line.controller.Execute("PR MV", false);
        } catch (const IScannerBase::Exception&) {
        }
    }
}
BENCHMARK(BM_SilentLineTimeout)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps the real time per item of every run, for the ratios against the bare round trip.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end() && items->second.value > 0)
                secondsPerItem[run.run_name.function_name] = 1.0 / items->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> secondsPerItem;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto bare = reporter.secondsPerItem.find("BM_BareRoundTrip");
    if (bare != reporter.secondsPerItem.end()) {
        std::printf("Exchanges against a bare round trip of the same query (%.1f us; 1.00 = no cost of our own):\n",
                    bare->second * 1e6);
        for (const char* name : {"BM_QueryExchange", "BM_Configure"}) {
            const auto ours = reporter.secondsPerItem.find(name);
            if (ours != reporter.secondsPerItem.end())
                std::printf("  %-18s %.1f us an exchange, ratio %.2f of the bare round trip's rate\n", name,
                            ours->second * 1e6, bare->second / ours->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
