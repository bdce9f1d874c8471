// Plenart against the camera-endpoint simulator: draining to the peer's close, failures as state 6,
// bounded stops and deletion, concurrent starts, flat memory, and no wxWidgets in the process.
#include <gtest/gtest.h>

#include <link.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "camera_sim.h"
#include "plugin_library.h"
#include "polling.h"
#include "process_memory.h"

namespace {

class PlenartTest : public ::testing::Test {
protected:
    PlenartTest() : m_library(PluginPath("Plenart"), false) {}

    // A scanner whose camera host is given by PLENART_CAMERA_HOST at its creation, opened.
    void CreateOpened(const std::string& host)
    {
        ScopedEnv env("PLENART_CAMERA_HOST", host.c_str());
        scanner = m_library.CreateScanner();
        scanner->Open();
    }
    bool WaitForEnd(double seconds = 120)
    {
        return WaitUntil([this] { return scanner->GetState() != ScannerAcquiring; }, seconds);
    }
    void ExpectNoImageNoProgress()
    {
        const raster_descriptor_t expected;
        const raster_descriptor_t actual = scanner->GetRasterDescriptor();
        EXPECT_EQ(std::memcmp(&expected, &actual, sizeof expected), 0);
        EXPECT_EQ(scanner->GetProgress(), 0.0);
        EXPECT_FALSE(scanner->ShowSettingsDialog(nullptr));
    }

    PluginLibrary m_library;
    std::unique_ptr<IScanner01> scanner;
};

TEST_F(PlenartTest, NotReadyBeforeOpen)
{
    ScopedEnv env("PLENART_CAMERA_HOST", LoopbackAddress(9, 10).c_str());
    scanner = m_library.CreateScanner();
    try {
        scanner->StartScan();
        FAIL() << "StartScan before Open was accepted";
    } catch (const IScannerBase::Exception& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Scanner is not ready.\nfile: Plenart, line: ", 0), 0u)
            << error.what();
    }
    EXPECT_EQ(scanner->GetState(), ScannerCreated);
    ExpectNoImageNoProgress();
}

// The whole stream is read to the peer's close, which the peer sees as a clean close; the scanner is
// then ready for the next scan without another Open.
TEST_F(PlenartTest, Drains64MiBToThePeersCloseAndIsReadyAgain)
{
    const std::string address = LoopbackAddress(9, 11);
    const long long bytes = 64LL << 20;
    CameraSim sim(address, kPlenartPort, "exact", {"--bytes", std::to_string(bytes)});
    CreateOpened(address);
    scanner->StartScan();
    EXPECT_EQ(scanner->GetState(), ScannerAcquiring);
    ExpectNoImageNoProgress();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(scanner->GetState(), ScannerReady);
    EXPECT_TRUE(sim.WaitFor("sent 1 " + std::to_string(bytes) + " bytes")) << sim.Log();
    EXPECT_TRUE(sim.WaitFor("client 1 closed cleanly")) << sim.Log();

    scanner->StartScan();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(scanner->GetState(), ScannerReady);
    EXPECT_TRUE(sim.WaitFor("client 2 closed cleanly")) << sim.Log();
}

struct FailureCase {
    const char* name;
    int host;            // 127.0.9.host
    const char* script;  // nullptr: nothing listens
    std::vector<std::string> options;
    const char* hostName;   // nullptr: the case's own loopback address, else this camera host name
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class PlenartFailure : public PlenartTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PlenartFailure, EndsInFailedWithNothingThrown)
{
    const FailureCase& c = GetParam();
    const std::string address = LoopbackAddress(9, c.host);
    const bool emptyName = c.hostName && !*c.hostName;
    std::unique_ptr<CameraSim> sim;
    if (c.script)
        sim = std::make_unique<CameraSim>(emptyName ? "127.0.0.1" : address, kPlenartPort, c.script, c.options);
    CreateOpened(c.hostName ? c.hostName : address);
    ASSERT_NO_THROW(scanner->StartScan());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(scanner->GetState(), ScannerFailed);
    if (emptyName) {
        // An empty name would resolve to loopback, where this simulator listens.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(sim->Reported("accepted")) << sim->Log();
    }
}

const FailureCase kFailures[] = {
    {"Refused", 20, nullptr, {}, nullptr},
    {"ResetMidStream", 21, "reset", {"--bytes", "3000000", "--reset-delay", "0.2"}, nullptr},
    {"UnresolvableName", 22, nullptr, {}, "camera..invalid"},
    {"EmptyName", 23, "exact", {"--bytes", "1000"}, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlenartFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

struct BoundedCase {
    const char* name;
    int host;            // 127.0.9.host
    const char* script;
    std::vector<std::string> options;
    bool waitForAccept;
    bool deleteInsteadOfStop;
};

void PrintTo(const BoundedCase& c, std::ostream* out)
{
    *out << c.name;
}

class PlenartBounded : public PlenartTest, public ::testing::WithParamInterface<BoundedCase> {};

// Peers that never close, never stop sending or never accept: StopScan and delete still return.
TEST_P(PlenartBounded, ReturnsWithinTwoSeconds)
{
    const BoundedCase& c = GetParam();
    const std::string address = LoopbackAddress(9, c.host);
    CameraSim sim(address, kPlenartPort, c.script, c.options);
    CreateOpened(address);
    scanner->StartScan();
    if (c.waitForAccept) {
        ASSERT_TRUE(sim.WaitFor("accepted 1"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(scanner->GetState(), ScannerAcquiring);

    const auto begin = std::chrono::steady_clock::now();
    if (c.deleteInsteadOfStop) {
        scanner.reset();
    } else {
        scanner->StopScan();
        EXPECT_EQ(scanner->GetState(), ScannerReady);  // a stopped scan is no failure
    }
    EXPECT_LT(SecondsSince(begin), 2.0);
}

const BoundedCase kBoundedCases[] = {
    {"StopWithASilentPeer", 30, "silent", {}, true, false},
    {"DeleteWithASilentPeer", 31, "silent", {}, true, true},
    {"StopWithAPeerThatNeverStopsSending", 32, "exact", {"--bytes", "1000000000000"}, true, false},
    {"DeleteWithAPeerThatNeverStopsSending", 33, "exact", {"--bytes", "1000000000000"}, true, true},
    {"StopWhileConnecting", 34, "full", {}, false, false},
    {"DeleteWhileConnecting", 35, "full", {}, false, true},
};

INSTANTIATE_TEST_SUITE_P(Peers, PlenartBounded, ::testing::ValuesIn(kBoundedCases),
                         [](const ::testing::TestParamInfo<BoundedCase>& info) { return info.param.name; });

// Open during a transfer makes the scanner ready while its worker still runs. The next StartScan ends
// that worker before it marks the new scan, so the old worker's last word cannot overwrite it.
TEST_F(PlenartTest, StartAfterOpenDuringAScanKeepsTheNewScansState)
{
    const std::string address = LoopbackAddress(9, 40);
    CameraSim sim(address, kPlenartPort, "silent");
    CreateOpened(address);
    scanner->StartScan();
    ASSERT_TRUE(sim.WaitFor("accepted 1"));
    scanner->Open();
    scanner->StartScan();
    EXPECT_EQ(scanner->GetState(), ScannerAcquiring);
    EXPECT_TRUE(sim.WaitFor("accepted 2"));
    EXPECT_TRUE(sim.WaitFor("client 1 closed cleanly")) << sim.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(scanner->GetState(), ScannerAcquiring);
    scanner->StopScan();
    EXPECT_EQ(scanner->GetState(), ScannerReady);
}

// Two host threads start at once: exactly one scan starts, the other call is refused.
TEST_F(PlenartTest, ConcurrentStartsStartOneScan)
{
    const std::string address = LoopbackAddress(9, 41);
    CameraSim sim(address, kPlenartPort, "silent");
    CreateOpened(address);
    for (int round = 0; round < 25; ++round) {
        scanner->Open();
        std::atomic<int> go(0);
        std::atomic<int> started(0);
        std::atomic<int> refused(0);
        auto start = [&] {
            ++go;
            while (go < 2) {
            }
            try {
                scanner->StartScan();
                ++started;
            } catch (const IScannerBase::Exception& error) {
                if (std::string(error.what()).rfind("Scanner is not ready.", 0) == 0)
                    ++refused;
            }
        };
        std::thread first(start);
        std::thread second(start);
        first.join();
        second.join();
        EXPECT_EQ(started, 1);
        EXPECT_EQ(refused, 1);
        scanner->StopScan();
        EXPECT_EQ(scanner->GetState(), ScannerReady);
    }
}

// Nothing keeps the stream: draining 512 MiB leaves the peak memory where it was.
TEST_F(PlenartTest, DrainingKeepsMemoryFlat)
{
    if (!ResetPeakResidentSize())
        GTEST_SKIP() << "cannot reset the peak resident size here";
    const long before = StatusKiB("VmRSS:");
    const std::string address = LoopbackAddress(9, 42);
    const long long bytes = 512LL << 20;
    CameraSim sim(address, kPlenartPort, "exact", {"--bytes", std::to_string(bytes)});
    CreateOpened(address);
    scanner->StartScan();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(scanner->GetState(), ScannerReady);
    EXPECT_TRUE(sim.WaitFor("client 1 closed cleanly")) << sim.Log();
    const long peak = StatusKiB("VmHWM:");
    EXPECT_LT(peak - before, 64 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
}

// Plenart has no dialog and does not bring wxWidgets into the host's process.
TEST_F(PlenartTest, LoadsNoWxWidgets)
{
    CreateOpened(LoopbackAddress(9, 43));
    EXPECT_FALSE(scanner->ShowSettingsDialog(nullptr));
    int wxLibraries = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* count) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "libwx_"))
                ++*static_cast<int*>(count);
            return 0;
        },
        &wxLibraries);
    EXPECT_EQ(wxLibraries, 0);
}

}  // namespace
