// XML-RPC benchmarks, each against Python in the same run on the same input: parsing the same
// documents (Python's xmlrpc.client.loads), base64 of the same bytes (Python's base64, which is C),
// and calls per second through one client to the same keep-alive responder of our own (Python's
// xmlrpc.client.ServerProxy). Both sides take the median of the same number of timed runs after one
// untimed warm-up run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "XmlRpcClient.h"
#include "keepalive_responder.h"

namespace {

// One result line of the Python script: the input's size and the seconds Python took for it,
// compared below with the median time of one iteration of ours.
struct PythonFigure {
    double bytes = 0;
    double seconds = 0;
};

// Returns what the script writes to standard output. The shell splits the arguments at spaces. If
// the pipe cannot be opened the result is empty, and the callers' extraction loops then read no
// figures.
std::string RunPython(const std::string& arguments)
{
    const std::string command = std::string(SCANNER_PYTHON) + " " + SCANNER_SOURCE_DIR +
                                "/bench/xmlrpc/python_baseline.py " + arguments;
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    return output;
}

// A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr int kRuns = 5;  // timed runs of each figure, on both sides

// Keeps the real time of every timed run, for the median of each benchmark.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Aggregate rows are passed over, since the library's own mean or median would otherwise
        // count as a further sample. The key is the bare function name, without the suffixes for
        // iterations and repetitions, so main can look up the name it registered.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_seconds[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                               static_cast<double>(run.iterations));
        ConsoleReporter::ReportRuns(runs);
    }
    // The median time of one iteration of the named benchmark; 0 when it did not run.
    double Median(const std::string& name) const
    {
        const auto found = m_seconds.find(name);
        if (found == m_seconds.end() || found->second.empty())
            return 0;
        // Sorts a copy, which leaves the recorded order alone and lets the method be const. Five
        // runs give times[2]; four would give the mean of times[1] and times[2].
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        const std::size_t n = times.size();
        return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> m_seconds;
};

// Every timed figure: one iteration per run, kRuns runs, each run after an untimed warm-up in its
// own set-up.
benchmark::internal::Benchmark* Timed(benchmark::internal::Benchmark* benchmark)
{
    // The fixed single iteration stops the library from choosing its own count, so each repetition
    // yields one sample. A repetition calls the whole function again, including its warm-up.
    return benchmark->Iterations(1)->Repetitions(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// The text is passed by pointer and must outlive the benchmark run. Each timed iteration builds
// and destroys a new value, so that cost is part of the figure.
void ParseDocument(benchmark::State& state, const std::string* text)
{
    XmlRpcValue warmUp;
    warmUp.ParseMethodResponse(text->c_str());
    for (auto _ : state) {
        XmlRpcValue value;
        benchmark::DoNotOptimize(value.ParseMethodResponse(text->c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

std::string RandomBytes(size_t n)
{
    // The fixed seed gives the same bytes in every run of the program; the cast keeps the low
    // eight bits of each number.
    std::mt19937 random(7);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

void Base64Encode(benchmark::State& state, const std::string* bytesPointer)
{
    const std::string& bytes = *bytesPointer;
    std::vector<char> text;
    EncodeBase64(bytes.data(), bytes.data() + bytes.size(), text);
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so the timed pass can reuse the memory the warm-up
        // obtained.
        text.clear();
        EncodeBase64(bytes.data(), bytes.data() + bytes.size(), text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Base64Decode(benchmark::State& state, const std::string* bytesPointer)
{
    const std::string& bytes = *bytesPointer;
    std::vector<char> text;
    // The input for decoding is made by our own encoder before the clock starts, and one untimed
    // decode follows as the warm-up.
    EncodeBase64(bytes.data(), bytes.data() + bytes.size(), text);
    XmlRpcBinary out;
    DecodeBase64(text.data(), text.data() + text.size(), out);
    for (auto _ : state) {
        out.clear();
        DecodeBase64(text.data(), text.data() + text.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput in decoded bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

constexpr int kCalls = 300;

void EchoCalls(XmlRpcClient& client, benchmark::State& state)
{
    // Each call sends a different number and checks that it comes back, so a stale or mixed-up
    // reply is noticed. The first failure ends the round and marks the benchmark as failed; if
    // that happens in the warm-up round, the timed loop does not run.
    for (int i = 0; i < kCalls; ++i) {
        XmlRpcValue params, result;
        params[0] = i;
        if (!client.Execute("echo", params, result) || result.GetType() != XmlRpcValue::Int || result.AsInt() != i) {
            state.SkipWithError(("echo failed: " + client.GetError()).c_str());
            return;
        }
    }
}

// Rounds of kCalls sequential calls through one client, the first round untimed (so a run makes
// 2 x kCalls calls).
void CallsToResponder(benchmark::State& state, const KeepAliveResponder* responder)
{
    XmlRpcClient client(responder->Uri().c_str());
    EchoCalls(client, state);
    // Read after the warm-up round, so the counter shows only connections opened during timed
    // calls: 0 when the client keeps using its first one.
    const int connectionsBefore = responder->Connections();
    for (auto _ : state)
        EchoCalls(client, state);
    state.counters["connections"] = responder->Connections() - connectionsBefore;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/xmlrpcbench.XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string runs = std::to_string(kRuns);

    std::map<std::string, PythonFigure> python;
    std::vector<std::string> names;
    // The script runs before any benchmark is registered because it supplies both the document
    // names and the XML files read below. The vector keeps the script's order for the table, which
    // the sorted map would lose.
    std::istringstream lines(RunPython("docs " + folder + " " + runs));
    std::string name;
    PythonFigure figure;
    while (lines >> name >> figure.bytes >> figure.seconds) {
        python[name] = figure;
        names.push_back(name);
    }
    std::map<std::string, std::string> documents;
    for (const std::string& n : names) {
        // Pointers to map elements stay valid as more are inserted, so the address handed to the
        // benchmark holds until the run.
        documents[n] = ReadAll(folder + "/" + n + ".xml");
        Timed(benchmark::RegisterBenchmark(("Parse/" + n).c_str(), ParseDocument, &documents[n]));
    }

    const std::string bytes = RandomBytes(16 << 20);
    const std::string bytesPath = folder + "/bytes";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python reads it.
    std::ofstream(bytesPath, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::istringstream base64Lines(RunPython("base64 " + bytesPath + " " + runs));
    while (base64Lines >> name >> figure.bytes >> figure.seconds)
        python["Base64/" + name] = figure;
    Timed(benchmark::RegisterBenchmark("Base64/encode", Base64Encode, &bytes));
    Timed(benchmark::RegisterBenchmark("Base64/decode", Base64Decode, &bytes));

    // Must stay alive through both the benchmarks and Python's calls at the end. If it did not
    // come up, the calls benchmark is not registered and its line is left out.
    KeepAliveResponder responder;
    if (responder.Up())
        Timed(benchmark::RegisterBenchmark("Calls/echo300", CallsToResponder, &responder));

    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);

    printf("\nMedians of %d runs after a warm-up, ours against Python on the same input (ratio > 1: ours faster)\n",
           kRuns);
    printf("%-16s %10s %12s %12s %12s %8s\n", "document", "MB", "ours ms/MB", "Python ms/MB", "ours MB/s", "ratio");
    for (const std::string& n : names) {
        const double ours = recorder.Median("Parse/" + n);
        if (ours <= 0)
            continue;
        // A document of 2 MB parsed in 0.010 s by ours and 0.050 s by Python prints 5.000 and
        // 25.000 ms/MB, 200.0 MB/s and a ratio of 5.00.
        const double mb = python[n].bytes / 1e6;
        printf("%-16s %10.2f %12.3f %12.3f %12.1f %7.2fx\n", n.c_str(), mb, ours * 1e3 / mb,
               python[n].seconds * 1e3 / mb, mb / ours, python[n].seconds / ours);
    }
    for (const char* b : {"Base64/encode", "Base64/decode"}) {
        const double ours = recorder.Median(b);
        // Looking up a missing name adds a zero entry, so this test also keeps absent Python
        // figures out of the divisions.
        if (ours > 0 && python[b].seconds > 0)
            printf("%-16s %10.2f %9.2f GB/s against Python's base64 %.2f GB/s %7.2fx\n", b, bytes.size() / 1e6,
                   bytes.size() / ours / 1e9, bytes.size() / python[b].seconds / 1e9, python[b].seconds / ours);
    }
    const double ourCall = recorder.Median("Calls/echo300");
    if (responder.Up() && ourCall > 0) {
        // Taken before Python connects to the same responder, so that its connections are not
        // counted as ours. The total printed beside it is 2 x 300 x 5 = 3000 calls, warm-up rounds
        // included.
        const int connections = responder.Connections();
        const double theirs =
            atof(RunPython("calls " + responder.Uri() + " " + std::to_string(kCalls) + " " + runs).c_str());
        // A median of 0.03 s for the 300 calls gives 10,000 calls per second. Empty output from
        // Python makes theirs 0, and the ratio is then printed as 0.00.
        const double ours = kCalls / ourCall;
        printf("calls/s against a keep-alive responder: ours %.0f (%d connections for %d calls), Python's "
               "xmlrpc.client %.0f, %.2fx\n",
               ours, connections, 2 * kCalls * kRuns, theirs, theirs > 0 ? ours / theirs : 0.0);
    }
    // The files go first because rmdir removes only an empty folder.
    for (const std::string& n : names)
        unlink((folder + "/" + n + ".xml").c_str());
    unlink(bytesPath.c_str());
    rmdir(folder.c_str());
    benchmark::Shutdown();
    return 0;
}
