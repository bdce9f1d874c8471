// Plenart and Halvisto with the camera host given by name, in a private network: a silent name server
// must not hold up a stop, a new start or a delete, and every address a name resolves to is tried.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "camera_sim.h"
#include "plugin_library.h"
#include "polling.h"
#include "silent_name_server.h"

namespace {

// Resolved by the silent name server only: the resolver waits 3 s for it, far longer than a stop may.
const char* const kSilentName = "camera.silent.test";
// Resolved from /etc/hosts to two addresses, in this order.
const char* const kTwoAddressName = "camera-two";
const char* const kFirstAddress = "127.0.9.60";
const char* const kSecondAddress = "127.0.9.61";

// One name server for the whole program, which runs in a private network namespace of its own.
void SetUpNameResolution()
{
    static SilentNameServer server(std::string("127.0.0.1 localhost\n") + kFirstAddress + " " + kTwoAddressName +
                                      "\n" + kSecondAddress + " " + kTwoAddressName + "\n",
                                  "timeout:3 attempts:1");
}

struct Plugin {
    const char* name;
    const char* hostVariable;
    int port;
};
const Plugin kPlenart{"Plenart", "PLENART_CAMERA_HOST", kPlenartPort};
const Plugin kHalvisto{"Halvisto", "HALVISTO_CAMERA_HOST", kHalvistoPort};

// An opened scanner of the plug-in whose camera host is host.
std::unique_ptr<IScanner01> CreateOpened(const PluginLibrary& library, const Plugin& plugin, const std::string& host)
{
    ScopedEnv env(plugin.hostVariable, host.c_str());
    std::unique_ptr<IScanner01> scanner = library.CreateScanner();
    scanner->Open();
    return scanner;
}

int ThreadCount()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(tasks);
    }
    return count;
}

class NamedEndpoint : public ::testing::Test {
protected:
    void SetUp() override { SetUpNameResolution(); }
};

enum class Interruption { Stop, StartAgain, Delete };

struct ResolvingCase {
    const char* name;
    const Plugin* plugin;
    Interruption interruption;
};

void PrintTo(const ResolvingCase& c, std::ostream* out)
{
    *out << c.name;
}

class InterruptedWhileResolving : public NamedEndpoint, public ::testing::WithParamInterface<ResolvingCase> {};

TEST_P(InterruptedWhileResolving, ReturnsWithinOneSecond)
{
    const ResolvingCase& c = GetParam();
    PluginLibrary library(PluginPath(c.plugin->name), false);
    std::unique_ptr<IScanner01> scanner = CreateOpened(library, *c.plugin, kSilentName);
    scanner->StartScan();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(scanner->GetState(), ScannerAcquiring);

    const auto begin = std::chrono::steady_clock::now();
    switch (c.interruption) {
    case Interruption::Stop:
        scanner->StopScan();
        // Halvisto's stop only asks; the scan has ended once the state has left acquiring.
        EXPECT_TRUE(WaitUntil([&] { return scanner->GetState() != ScannerAcquiring; }, 1.0));
        EXPECT_EQ(scanner->GetState(), ScannerReady);
        break;
    case Interruption::StartAgain:
        scanner->Open();  // Plenart starts only when ready
        scanner->StartScan();
        EXPECT_EQ(scanner->GetState(), ScannerAcquiring);
        break;
    case Interruption::Delete:
        scanner.reset();
        break;
    }
    EXPECT_LT(SecondsSince(begin), 1.0);

    const auto deleted = std::chrono::steady_clock::now();
    scanner.reset();
    EXPECT_LT(SecondsSince(deleted), 1.0);
}

const ResolvingCase kResolvingCases[] = {
    {"PlenartStop", &kPlenart, Interruption::Stop},
    {"PlenartStartAgain", &kPlenart, Interruption::StartAgain},
    {"PlenartDelete", &kPlenart, Interruption::Delete},
    {"HalvistoStop", &kHalvisto, Interruption::Stop},
    {"HalvistoStartAgain", &kHalvisto, Interruption::StartAgain},
    {"HalvistoDelete", &kHalvisto, Interruption::Delete},
};

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedWhileResolving, ::testing::ValuesIn(kResolvingCases),
                         [](const ::testing::TestParamInfo<ResolvingCase>& info) { return info.param.name; });

// The resolution that a delete left behind ends after the host has unloaded the plug-in; the process
// must live on.
TEST_F(NamedEndpoint, ResolutionLeftBehindOutlivesTheUnloadedPlugin)
{
    std::optional<PluginLibrary> library(std::in_place, PluginPath(kPlenart.name), false);
    std::unique_ptr<IScanner01> scanner = CreateOpened(*library, kPlenart, kSilentName);
    scanner->StartScan();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(scanner->GetState(), ScannerAcquiring);
    scanner.reset();
    // The scan's worker has been joined; the resolving thread is the one that ends next.
    const int threadsWithResolver = ThreadCount();
    library.reset();
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() < threadsWithResolver; }, 10.0));
}

struct TwoAddressCase {
    const char* name;
    const Plugin* plugin;
    bool secondAnswers;  // the first address never answers
    int endState;
    double attempts;  // connection attempts of 3 s that pass before the second address answers or the scan fails
};

void PrintTo(const TwoAddressCase& c, std::ostream* out)
{
    *out << c.name;
}

class TwoAddresses : public NamedEndpoint, public ::testing::WithParamInterface<TwoAddressCase> {};

// Each address's connection attempt lasts 3 s; what a loaded machine under ThreadSanitizer may add on
// top of that before the next step is seen.
constexpr double kAttemptSeconds = 3.0;
constexpr double kMargin = 3.0;

// The first address drops connection requests; the second is tried in its own time.
TEST_P(TwoAddresses, EachAddressGetsAnAttempt)
{
    const TwoAddressCase& c = GetParam();
    // The order in which the resolver gives the addresses is what this test is about.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    ASSERT_EQ(getaddrinfo(kTwoAddressName, nullptr, &hints, &found), 0);
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> release(found, freeaddrinfo);
    ASSERT_NE(found->ai_next, nullptr);
    char first[64] = {};
    getnameinfo(found->ai_addr, found->ai_addrlen, first, sizeof first, nullptr, 0, NI_NUMERICHOST);
    ASSERT_STREQ(first, kFirstAddress);

    CameraSim silent(kFirstAddress, c.plugin->port, "full");
    CameraSim second(kSecondAddress, c.plugin->port, c.secondAnswers ? "exact" : "full", {"--bytes", "1000"});
    PluginLibrary library(PluginPath(c.plugin->name), false);
    std::unique_ptr<IScanner01> scanner = CreateOpened(library, *c.plugin, kTwoAddressName);
    const auto begin = std::chrono::steady_clock::now();
    scanner->StartScan();
    const double bound = c.attempts * kAttemptSeconds;
    if (c.secondAnswers) {
        // The moment the second address accepted, as the simulator saw it: the first address had its
        // whole attempt before, and nothing more.
        ASSERT_TRUE(second.WaitFor("accepted 1", bound + 20)) << second.Log();
        const std::optional<std::chrono::steady_clock::time_point> accepted = second.AcceptedAt(1);
        ASSERT_TRUE(accepted.has_value()) << second.Log();
        const double connectedAfter = std::chrono::duration<double>(*accepted - begin).count();
        EXPECT_GT(connectedAfter, bound - 0.5);
        EXPECT_LT(connectedAfter, bound + kMargin);
    }
    // Each attempt is bounded, so the whole connect is too; the transfer has no time bound of its own.
    ASSERT_TRUE(WaitUntil([&] { return scanner->GetState() != ScannerAcquiring; }, bound + 60.0));
    EXPECT_EQ(scanner->GetState(), c.endState);
    if (c.secondAnswers) {
        EXPECT_TRUE(second.WaitFor("client 1 closed cleanly")) << second.Log();
    } else {
        // The scan fails once the last attempt is over.
        EXPECT_GT(SecondsSince(begin), bound - 0.5);
        EXPECT_LT(SecondsSince(begin), bound + kMargin);
    }
}

const TwoAddressCase kTwoAddressCases[] = {
    {"PlenartConnectsToTheSecond", &kPlenart, true, ScannerReady, 1},
    {"HalvistoConnectsToTheSecond", &kHalvisto, true, ScannerReady, 1},
    {"HalvistoFailsWhenNeitherAnswers", &kHalvisto, false, ScannerFailed, 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, TwoAddresses, ::testing::ValuesIn(kTwoAddressCases),
                         [](const ::testing::TestParamInfo<TwoAddressCase>& info) { return info.param.name; });

}  // namespace
