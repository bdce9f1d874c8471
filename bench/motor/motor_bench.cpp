// Exchanges per second against the controller simulator on a pty (answering at once), beside a bare
// write-and-read round trip on the same line as the baseline; and the CPU used while a query waits
// for its 1.5 s deadline on a silent line.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "IScanner01.h"
#include "motor_fixture.h"

namespace {

// Sends standard output (the "::executing" lines) to /dev/null while it lives.
struct QuietStdout {
    QuietStdout() : saved(::dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
    int saved;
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
    Line line;
    line.controller.Configure();
    QuietStdout quiet;  // the "::executing" lines, one per exchange
    for (auto _ : state)
        benchmark::DoNotOptimize(line.controller.IsMoving());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryExchange)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_Configure(benchmark::State& state)
{
    Line line;
    QuietStdout quiet;
    for (auto _ : state)
        line.controller.Configure();
    state.SetItemsProcessed(state.iterations() * 10);  // one command and nine queries
}
BENCHMARK(BM_Configure)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The CPU column is the thread's CPU time per query that runs into its deadline: no spinning.
void BM_SilentLineTimeout(benchmark::State& state)
{
    Line line({"--silent"});
    try {
        line.controller.Configure();  // opens the port, then fails on its first query
    } catch (const IScannerBase::Exception&) {
    }
    QuietStdout quiet;
    for (auto _ : state) {
        try {
            line.controller.Execute("PR MV", false);
        } catch (const IScannerBase::Exception&) {
        }
    }
}
BENCHMARK(BM_SilentLineTimeout)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
