// XML-RPC benchmarks: parse time per MB, base64 throughput and calls per second, each against
// Python's own xmlrpc.client measured in the same run.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "XmlRpcClient.h"

extern char** environ;

namespace {

struct PythonFigure {
    double bytes = 0;
    double seconds = 0;
};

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

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Python's stock XML-RPC server, for the calls-per-second comparison.
class Peer {
public:
    explicit Peer(const std::string& folder)
    {
        const std::string portFile = folder + "/port";
        const std::string script = std::string(SCANNER_SOURCE_DIR) + "/sim/xmlrpc_peer.py";
        std::vector<std::string> args{SCANNER_PYTHON, script, "--port-file", portFile};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        for (int i = 0; i < 300 && m_port == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::string text = ReadAll(portFile);
            if (!text.empty())
                m_port = std::stoi(text);
        }
    }
    ~Peer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    std::string Uri() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/RPC2"; }
    bool Up() const { return m_port != 0; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// Keeps the mean real time per iteration of every run, for the comparison table.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

void ParseDocument(benchmark::State& state, const std::string* text)
{
    for (auto _ : state) {
        XmlRpcValue value;
        benchmark::DoNotOptimize(value.ParseMethodResponse(text->c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

std::string RandomBytes(size_t n)
{
    std::mt19937 random(7);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

void Base64Encode(benchmark::State& state)
{
    const std::string bytes = RandomBytes(16 << 20);
    std::vector<char> text;
    for (auto _ : state) {
        text.clear();
        EncodeBase64(bytes.data(), bytes.data() + bytes.size(), text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Base64Decode(benchmark::State& state)
{
    const std::string bytes = RandomBytes(16 << 20);
    std::vector<char> text;
    EncodeBase64(bytes.data(), bytes.data() + bytes.size(), text);
    XmlRpcBinary out;
    for (auto _ : state) {
        out.clear();
        DecodeBase64(text.data(), text.data() + text.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput in decoded bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

constexpr int kCalls = 300;

void CallsToLocalPeer(benchmark::State& state, const Peer* peer)
{
    XmlRpcClient client(peer->Uri().c_str());
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            XmlRpcValue params, result;
            params[0] = i;
            if (!client.Execute("echo", params, result))
                state.SkipWithError(client.GetError().c_str());
        }
    }
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kCalls),
                                                   benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    char pattern[] = "/tmp/xmlrpcbench.XXXXXX";
    const std::string folder = mkdtemp(pattern);

    std::map<std::string, PythonFigure> python;
    std::vector<std::string> names;
    std::istringstream lines(RunPython("docs " + folder));
    std::string name;
    PythonFigure figure;
    while (lines >> name >> figure.bytes >> figure.seconds) {
        python[name] = figure;
        names.push_back(name);
    }
    std::map<std::string, std::string> documents;
    for (const std::string& n : names) {
        documents[n] = ReadAll(folder + "/" + n + ".xml");
        benchmark::RegisterBenchmark(("Parse/" + n).c_str(), ParseDocument, &documents[n])->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Base64/Encode16MiB", Base64Encode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Base64/Decode16MiB", Base64Decode)->Unit(benchmark::kMillisecond);

    Peer peer(folder);
    if (peer.Up())
        benchmark::RegisterBenchmark("Calls/echo300", CallsToLocalPeer, &peer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);

    printf("\n%-16s %10s %12s %12s %12s %8s\n", "document", "MB", "ours ms/MB", "Python ms/MB", "ours MB/s", "ratio");
    for (const std::string& n : names) {
        const auto found = recorder.seconds.find("Parse/" + n);
        if (found == recorder.seconds.end())
            continue;
        const double mb = python[n].bytes / 1e6;
        printf("%-16s %10.2f %12.3f %12.3f %12.1f %7.1fx\n", n.c_str(), mb, found->second * 1e3 / mb,
               python[n].seconds * 1e3 / mb, mb / found->second, python[n].seconds / found->second);
    }
    const double mib16 = 16.0 * 1024 * 1024;
    for (const char* b : {"Base64/Encode16MiB", "Base64/Decode16MiB"})
        if (recorder.seconds.count(b))
            printf("%-20s %8.2f GB/s\n", b, mib16 / recorder.seconds[b] / 1e9);
    if (peer.Up() && recorder.seconds.count("Calls/echo300")) {
        const double ours = kCalls / recorder.seconds["Calls/echo300"];
        const double theirs = atof(RunPython("calls " + peer.Uri() + " " + std::to_string(kCalls)).c_str());
        printf("calls/s against the local peer: ours %.0f, Python's xmlrpc.client %.0f (%.2fx)\n", ours, theirs,
               theirs > 0 ? ours / theirs : 0.0);
    }
    for (const std::string& n : names)
        unlink((folder + "/" + n + ".xml").c_str());
    unlink((folder + "/port").c_str());
    rmdir(folder.c_str());
    benchmark::Shutdown();
    return 0;
}
