// Halvisto's transfer and Plenart's drain over loopback, each against a plain receive loop in the same
// run. Halvisto's verdict is per scan, start to finish (connect, the new image, every byte, the end),
// against a plain loop that connects and receives into a buffer it reuses: at least 0.90 of it and
// 1.25 GB/s. The figures that leave parts out are printed below it as a breakdown, named for what they
// leave out. Plenart's peak memory stays flat (under 16 MiB above where it started) while it drains
// 1 GiB.
//
// --warm-heap makes the process keep freed memory in its heap, so each fresh buffer of the plain loop
// reuses pages that earlier transfers touched.
#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/textctrl.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LargeBuffer.h"
#include "loopback_sender.h"
#include "plugin_library.h"
#include "process_memory.h"

namespace {

const char* const kAddress = "127.0.0.61";
const int kHalvistoPort = 65344;
const int kPlenartPort = 9889;
const std::size_t kLineBytes = 7296 * 3;
const std::size_t kDrainBytes = std::size_t(1) << 30;

std::string PluginPath(const char* name)
{
    return std::string(SCANNER_PLUGIN_DIR) + "/" + name + ".scanner";
}

void CollectTexts(wxWindow* window, std::vector<wxTextCtrl*>& texts)
{
    for (wxWindow* child : window->GetChildren()) {
        if (wxTextCtrl* text = dynamic_cast<wxTextCtrl*>(child))
            texts.push_back(text);
        CollectTexts(child, texts);
    }
}

// Sets the line count through Halvisto's dialog: the form is filled and accepted as OK would, without
// being shown.
class LineCountHook : public wxModalDialogHook {
public:
    explicit LineCountHook(int lines) : m_lines(lines) { Register(); }

protected:
    int Enter(wxDialog* dialog) override
    {
        dialog->TransferDataToWindow();
        std::vector<wxTextCtrl*> texts;
        CollectTexts(dialog, texts);
        if (texts.size() != 4)
            return wxID_CANCEL;
        texts[3]->ChangeValue(std::to_string(m_lines));
        return dialog->Validate() && dialog->TransferDataFromWindow() ? wxID_OK : wxID_CANCEL;
    }

private:
    int m_lines;
};

bool WaitForEnd(IScanner01& scanner)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (scanner.GetState() == ScannerAcquiring) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// The plain receive loop: connect and recv until the buffer is full. With a reused buffer (allocated
// and already received into before the clock runs) it is the network's ceiling, and the baseline of
// the verdict. With a fresh buffer, allocated and cleared inside the timed region, it shows what a new
// cleared buffer per transfer costs: a breakdown figure, not a baseline.
void PlainLoop(benchmark::State& state, bool freshBuffer)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * kLineBytes;
    // The reused buffer has the huge pages that Halvisto's images get, so that the baseline's own
    // copy is not the slower one.
    LargeBuffer reused(freshBuffer ? 0 : bytes);
    LoopbackSender sender(kAddress, kHalvistoPort);
    if (!freshBuffer) {
        sender.Serve(bytes);
        PlainReceive(kAddress, kHalvistoPort, reused.Data(), bytes);
        sender.Finish();
    }
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> fresh(freshBuffer ? new unsigned char[bytes]() : nullptr);
        unsigned char* buffer = freshBuffer ? fresh.get() : reused.Data();
        sender.Serve(bytes);
        const std::size_t received = PlainReceive(kAddress, kHalvistoPort, buffer, bytes);
        if (!sender.Finish() || received != bytes)
            state.SkipWithError("the plain receive came up short");
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_PlainReceiveReusedBuffer(benchmark::State& state)
{
    PlainLoop(state, false);
}

void BM_PlainReceiveFreshBuffer(benchmark::State& state)
{
    PlainLoop(state, true);
}

// Halvisto through the contract: start, poll until the transfer ends; each scan builds a new image.
// The rate is per scan, start to finish. receive_GB/s counts only from the first byte's arrival (the
// progress leaving 0) to the end, so it leaves out the connect and the image's allocation.
void BM_HalvistoTransfer(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    const std::size_t bytes = static_cast<std::size_t>(lines) * kLineBytes;
    LoopbackSender sender(kAddress, kHalvistoPort);
    PluginLibrary library(PluginPath("Halvisto"), false);
    setenv("HALVISTO_CAMERA_HOST", kAddress, 1);
    std::unique_ptr<IScanner01> scanner = library.CreateScanner();
    {
        LineCountHook hook(lines);
        if (!scanner->ShowSettingsDialog(nullptr)) {
            state.SkipWithError("the dialog refused the line count");
            return;
        }
    }
    double receiveSeconds = 0;
    for (auto _ : state) {
        sender.Serve(bytes);
        scanner->StartScan();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::chrono::steady_clock::time_point firstByte;
        bool arrived = false;
        while (scanner->GetState() == ScannerAcquiring && std::chrono::steady_clock::now() < deadline) {
            if (!arrived && scanner->GetProgress() > 0) {
                firstByte = std::chrono::steady_clock::now();
                arrived = true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (arrived)
            receiveSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - firstByte).count();
        if (!sender.Finish() || scanner->GetState() != ScannerReady || scanner->GetProgress() != 100.0)
            state.SkipWithError("the transfer did not complete");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    if (receiveSeconds > 0)
        state.counters["receive_GB/s"] = state.iterations() * bytes / receiveSeconds / 1e9;
}

void BM_PlenartDrain(benchmark::State& state)
{
    LoopbackSender sender(kAddress, kPlenartPort);
    PluginLibrary library(PluginPath("Plenart"), false);
    setenv("PLENART_CAMERA_HOST", kAddress, 1);
    std::unique_ptr<IScanner01> scanner = library.CreateScanner();
    scanner->Open();
    ResetPeakResidentSize();  // where it cannot, the growth is measured from the older peak
    const long before = StatusKiB("VmRSS:");
    for (auto _ : state) {
        sender.Serve(kDrainBytes);
        scanner->StartScan();
        const bool ended = WaitForEnd(*scanner);
        if (!sender.Finish() || !ended || scanner->GetState() != ScannerReady)
            state.SkipWithError("the drain did not complete");
    }
    state.counters["peak_rss_growth_MiB"] = (StatusKiB("VmHWM:") - before) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDrainBytes));
}

BENCHMARK(BM_PlainReceiveReusedBuffer)->Arg(2000)->Arg(20000)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainReceiveFreshBuffer)->Arg(2000)->Arg(20000)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HalvistoTransfer)->Arg(2000)->Arg(20000)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlenartDrain)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each run's rate so the goals can be checked at the end.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions, the medians stand for the runs.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end())
                rates[run.run_name.str()] = rate->second.value;
            auto receive = run.counters.find("receive_GB/s");
            if (receive != run.counters.end())
                receiveRates[run.run_name.str()] = receive->second.value;
            auto rss = run.counters.find("peak_rss_growth_MiB");
            if (rss != run.counters.end())
                peakGrowthMiB = rss->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Rate(const std::string& prefix, bool receiveOnly = false) const
    {
        for (const auto& entry : receiveOnly ? receiveRates : rates)
            if (entry.first.rfind(prefix, 0) == 0)
                return receiveOnly ? entry.second * 1e9 : entry.second;
        return 0;
    }
    std::map<std::string, double> rates;
    std::map<std::string, double> receiveRates;
    double peakGrowthMiB = -1;
};

}  // namespace

int main(int argc, char** argv)
{
    bool warmHeap = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--warm-heap") == 0) {
            warmHeap = true;
            for (int j = i; j < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    if (warmHeap) {
        mallopt(M_ARENA_MAX, 1);
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_TOP_PAD, 64 << 20);
    }
    benchmark::Initialize(&argc, argv);
    wxApp::SetInstance(new wxApp());
    int wxArgc = 1;
    char name[] = "network_bench";
    char* wxArgv[] = {name, nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "network_bench: no X display (run it under xvfb-run -a)\n");
        return 1;
    }
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (warmHeap)
        std::printf("(warm heap: images and buffers reuse memory that earlier transfers touched)\n");
    for (const char* lines : {"2000", "20000"}) {
        const double halvisto = reporter.Rate(std::string("BM_HalvistoTransfer/") + lines + "/");
        const double receive = reporter.Rate(std::string("BM_HalvistoTransfer/") + lines + "/", true);
        const double fresh = reporter.Rate(std::string("BM_PlainReceiveFreshBuffer/") + lines + "/");
        const double reused = reporter.Rate(std::string("BM_PlainReceiveReusedBuffer/") + lines + "/");
        if (halvisto <= 0 || reused <= 0)
            continue;
        std::printf("Halvisto %s lines, per scan start to finish: %.2f GB/s against %.2f GB/s of a plain receive "
                    "loop into a reused buffer: ratio %.2f (goals >= 0.90 and >= 1.25 GB/s)\n",
                    lines, halvisto / 1e9, reused / 1e9, halvisto / reused);
        if (receive > 0)
            std::printf("  breakdown: Halvisto from the first byte (leaves out connect and the new image): "
                        "%.2f GB/s, ratio %.2f\n", receive / 1e9, receive / reused);
        if (fresh > 0)
            std::printf("  breakdown: plain loop into a buffer allocated and cleared per transfer (adds what a new "
                        "cleared buffer costs): %.2f GB/s, ratio %.2f\n", fresh / 1e9, fresh / reused);
    }
    if (reporter.peakGrowthMiB >= 0)
        std::printf("Plenart drain of 1 GiB: %.2f GB/s, peak RSS growth %.1f MiB (goal: < 16 MiB)\n",
                    reporter.Rate("BM_PlenartDrain") / 1e9, reporter.peakGrowthMiB);
    wxEntryCleanup();
    return 0;
}
