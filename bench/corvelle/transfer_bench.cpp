// Corvelle's pixel receiver against a plain receive loop in the same run: 20,000 lines (437.76 MB)
// from a sender of the benchmark's own on a loopback address, goal: the receiver at least 0.9 of the
// plain loop's rate.
//
// Like with like: both receive the same bytes from the same sender into the same kind of memory in
// the same state, a scan image from the host image library, which hands each new image the huge-page
// buffer of the image destroyed last (as a scanner's next scan of the same size gets it). Each round
// runs the plain loop and the receiver once each, in alternating order, each into a new image that
// takes the buffer the other one just gave back; one untimed round first warms the buffer, the
// sockets and the threads. Both are timed from the start of the connection to the last byte (the
// receiver as the scan's watch loop sees it, polling every millisecond), and both figures are the
// median of the same rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IScanner01.h"
#include "ImageTransfer.h"
#include "loopback_sender.h"

namespace {

const char* const kAddress = "127.0.0.62";
const int kPixelPort = 61215;
const int kLines = 20000;
const int kRounds = 9;

using Clock = std::chrono::steady_clock;

std::shared_ptr<image_t> NewImage(int lines)
{
    return corvelle::CreateScanImage(lines, 100.0, 275.625);
}

// The plain loop: connect and recv into the image until it is full. Seconds, or 0 when it came up short.
double PlainRound(LoopbackSender& sender, int lines)
{
    std::shared_ptr<image_t> image = NewImage(lines);
    const std::size_t bytes = static_cast<std::size_t>(lines) * corvelle::kLineBytes;
    sender.Serve(bytes);
    const Clock::time_point begin = Clock::now();
    const std::size_t received = PlainReceive(kAddress, kPixelPort, image->get_descriptor().data, bytes);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    benchmark::DoNotOptimize(image->get_descriptor().data);
    return sender.Finish() && received == bytes ? seconds : 0;
}

// The camera's receiver: start, then poll every millisecond as the scan's watch loop does (a finer
// poll costs the machine more than it measures: its wake-ups compete with the receiving and the
// sending thread). Seconds, or 0 when the transfer did not complete.
double ReceiverRound(LoopbackSender& sender, corvelle::ImageTransfer& transfer, int lines)
{
    std::shared_ptr<image_t> image = NewImage(lines);
    const std::size_t bytes = static_cast<std::size_t>(lines) * corvelle::kLineBytes;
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
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // The receiver's thread lets go of the image before this one does, so that the buffer goes back
    // for the next image now rather than whenever that thread is joined.
    transfer.Cancel();
    return sender.Finish() && !failed && transfer.Received() == bytes ? seconds : 0;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Samples {
    std::vector<double> plain;     // seconds per round
    std::vector<double> receiver;  // seconds per round
};
Samples g_samples;

// One benchmark that runs both sides, interleaved; its own time is the receiver's.
void BM_ReceiverAgainstPlainLoop(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    LoopbackSender sender(kAddress, kPixelPort);
    corvelle::ImageTransfer transfer;
    if (PlainRound(sender, lines) <= 0 || ReceiverRound(sender, transfer, lines) <= 0) {
        state.SkipWithError("the warm-up round did not complete");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        double plain = 0;
        double receiver = 0;
        if (round++ % 2 == 0) {
            plain = PlainRound(sender, lines);
            receiver = ReceiverRound(sender, transfer, lines);
        } else {
            receiver = ReceiverRound(sender, transfer, lines);
            plain = PlainRound(sender, lines);
        }
        if (plain <= 0 || receiver <= 0) {
            state.SkipWithError("a transfer came up short");
            return;
        }
        g_samples.plain.push_back(plain);
        g_samples.receiver.push_back(receiver);
        state.SetIterationTime(receiver);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * lines *
                            static_cast<int64_t>(corvelle::kLineBytes));
}

BENCHMARK(BM_ReceiverAgainstPlainLoop)->Arg(kLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const std::vector<double>& plain = g_samples.plain;
    const std::vector<double>& receiver = g_samples.receiver;
    if (!plain.empty() && plain.size() == receiver.size()) {
        const double bytes = static_cast<double>(kLines) * static_cast<double>(corvelle::kLineBytes);
        // Per round: the receiver's rate over the plain loop's, the two measured side by side.
        std::vector<double> ratios;
        for (std::size_t i = 0; i < plain.size(); ++i)
            ratios.push_back(plain[i] / receiver[i]);
        const double plainMedian = Median(plain);
        const double receiverMedian = Median(receiver);
        std::printf("Corvelle's receiver against a plain receive loop, %d lines into a warm huge-page image, medians "
                    "of %zu interleaved rounds after a warm-up: %.2f GB/s against %.2f GB/s, ratio %.3f (goal >= "
                    "0.9); per-round ratios min %.3f, median %.3f, max %.3f\n",
                    kLines, plain.size(), bytes / receiverMedian / 1e9, bytes / plainMedian / 1e9,
                    plainMedian / receiverMedian, *std::min_element(ratios.begin(), ratios.end()), Median(ratios),
                    *std::max_element(ratios.begin(), ratios.end()));
    }
    benchmark::Shutdown();
    return 0;
}
