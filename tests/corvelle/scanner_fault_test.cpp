// Corvelle's refusals and failures against the device simulator: unusable settings, busy starts, broken
// pixel streams, and what a failed scan reports.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "contract_error.h"
#include "process_memory.h"
#include "scanner_rig.h"

namespace {

// Settings that no settings dialog gives, or that the controller cannot take, are refused by Open with
// the file, the key, the value and the range, before anything reaches the device's relay (the table of
// every key is the stage plug-ins' in tests/stage_scanners: the check is the same code).
TEST(CorvelleFaults, OpenRefusesUnusableSettingsBeforeTheRelayHearsOfThem)
{
    struct Case {
        const char* name;
        Settings changes;
        const char* refusal;
    } cases[] = {
        {"no line rate", {{"linespersec", "0"}}, "\"linespersec\" is \"0\", not within 1 to 100000"},
        {"negative speed", {{"vmotion", "-5"}}, "\"vmotion\" is \"-5\", not within 1 to 10000"},
        {"speed not a number", {{"vmotion", "nan"}, {"motorpresent", "0"}},
         "\"vmotion\" is \"nan\", not within 1 to 10000"},
        {"position not a number", {{"stoppos", "nan"}}, "\"stoppos\" is \"nan\", not within -5000 to 5000"},
        {"line rate beyond its range", {{"linespersec", "1e300"}},
         "\"linespersec\" is \"1e+300\", not within 1 to 100000"},
        {"steps beyond the controller's", {{"threadpitch", "0.1"}, {"degstep", "0.5"}, {"stoppos", "5000"}},
         "\"stoppos\" is \"5000\", not a value the controller can take: it gives 9216000000 steps (1843200 a mm), "
         "beyond -2147483648 to 2147483647"},
    };
    // One device and one scanner for the table: each case is written before its Open, which reads it.
    CorvelleRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = CorvelleRig::StageSettings();
        for (const auto& change : c.changes)
            settings[change.first] = change.second;
        rig.WriteSettings(settings);
        EXPECT_EQ(ContractError([&] { rig.scanner().Open(); }),
                  "settings file " + rig.SettingsFile() + ": " + c.refusal);
        EXPECT_EQ(rig.scanner().GetState(), ScannerCreated);
        EXPECT_EQ(RelayTexts(rig.Calls()), std::vector<std::string>()) << "nothing may reach the relay";
    }
    rig.WriteSettings(CorvelleRig::StageSettings());
    ASSERT_NO_THROW(rig.scanner().Open());
    EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SCANNER_SANITIZED 1
#endif

TEST(CorvelleFaults, AnImageThatCannotBeHadFailsTheScanBeforeTheStageMoves)
{
#ifdef SCANNER_SANITIZED
    GTEST_SKIP() << "the sanitizers' own allocators do not let an address-space limit fail an allocation";
#else
    // 355.9 mm at 275.625 lines/mm: 98094 lines, 2.1 GB.
    Settings settings = CorvelleRig::StageSettings();
    settings["startpos"] = "0";
    settings["stoppos"] = "355.9";
    CorvelleRig rig(settings);
    ASSERT_NO_THROW(rig.scanner().Open());
    const std::size_t opened = rig.Calls().size();

    // Room for everything the process does, but not for that image.
    struct rlimit old = {};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    const long sizeKiB = StatusKiB("VmSize:");
    ASSERT_GT(sizeKiB, 0);
    struct rlimit limited = old;
    limited.rlim_cur = (static_cast<rlim_t>(sizeKiB) << 10) + (rlim_t(1) << 30);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    StderrCapture debugOutput;
    const int end = rig.Scan().back();
    setrlimit(RLIMIT_AS, &old);
    EXPECT_EQ(end, ScannerFailed);
    const std::string text = debugOutput.Text();
    EXPECT_NE(text.find("Corvelle: scan failed: not enough memory for an image of 98094 lines (2147081472 bytes)"),
              std::string::npos)
        << text;
    EXPECT_EQ(rig.Calls(opened), std::vector<std::string>()) << "nothing may reach the device";
#endif
}

TEST(CorvelleFaults, EachBrokenPixelStreamFailsTheScanWithItsReason)
{
    struct Case {
        const char* fault;
        const char* reason;
    } cases[] = {
        {"short", "image transfer failed: the device ended the stream after 6019200 of 12060288 bytes"},
        {"reset", "image transfer failed: Connection reset by peer after "},
        {"noconnect", "image transfer failed: cannot connect to 127.0.0.1 port 61215: Connection refused"},
    };
    Settings settings = CorvelleRig::StageSettings();
    settings["motorpresent"] = "0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        CorvelleRig rig(settings, {"--pixel-fault", c.fault});
        rig.scanner().Open();
        StderrCapture debugOutput;
        EXPECT_EQ(rig.Scan().back(), ScannerFailed);
        const std::string text = debugOutput.Text();
        EXPECT_NE(text.find(std::string("Corvelle: scan failed: ") + c.reason), std::string::npos) << text;
    }
}

TEST(CorvelleFaults, StartIsRefusedBeforeOpenAndAfterAFailedScanUntilTheNextOpen)
{
    Settings settings = CorvelleRig::StageSettings();
    settings["motorpresent"] = "0";
    CorvelleRig rig(settings, {"--pixel-fault", "short"});
    EXPECT_EQ(WithoutSuffix(ContractError([&] { rig.scanner().StartScan(); }), "Corvelle"), "Scanner is busy!");
    EXPECT_EQ(rig.scanner().GetState(), ScannerCreated);

    rig.scanner().Open();
    EXPECT_EQ(rig.Scan().back(), ScannerFailed);
    EXPECT_EQ(WithoutSuffix(ContractError([&] { rig.scanner().StartScan(); }), "Corvelle"), "Scanner is busy!");
    EXPECT_EQ(rig.scanner().GetState(), ScannerFailed);

    rig.scanner().Open();
    EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
}

TEST(CorvelleFaults, TheDescriptorBeforeTheFirstOpenIsAContractError)
{
    CorvelleRig rig;
    EXPECT_EQ(WithoutSuffix(ContractError([&] { rig.scanner().GetRasterDescriptor(); }), "Corvelle"),
              "no image: the scanner has not been opened");
}

TEST(CorvelleFaults, TwoThreadsStartingAtOnceStartOneScan)
{
    // The stage takes seconds to the start, so each round's scan is still running when both starts
    // have returned; StopScan ends it.
    CorvelleRig rig(CorvelleRig::StageSettings(), {"--time-scale", "40"});
    ASSERT_NO_THROW(rig.scanner().Open());
    const int rounds = 50;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> ready{0};
        std::atomic<int> started{0};
        auto start = [&] {
            ++ready;
            while (ready < 2) {
            }
            try {
                rig.scanner().StartScan();
                ++started;
            } catch (const IScannerBase::Exception&) {
            }
        };
        std::thread first(start), second(start);
        first.join();
        second.join();
        ASSERT_EQ(started, 1) << "round " << round;
        rig.scanner().StopScan();
        ASSERT_EQ(rig.scanner().GetState(), ScannerReady);
    }
    // Each scan that started was stopped with one ESC (a stop that comes before its move to the start
    // went out leaves the move unsent).
    EXPECT_EQ(CountCalls(rig.Calls(), "mc.command ['\\x1b']"), rounds);
}

// Close writes the settings record into the store that an Open on another host thread fills: it
// waits until that Open is done (here held up by the camera's slow open_device, its last call).
TEST(CorvelleFaults, CloseFromAnotherThreadWaitsForARunningOpen)
{
    CorvelleRig rig(CorvelleRig::StageSettings(), {"--fault", "open_device=slow:1.8"});
    std::atomic<bool> openReturned{false};
    std::thread opener([&] {
        try {
            rig.scanner().Open();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "Open: " << error.what();
        }
        openReturned = true;
    });
    const bool cameraOpening = WaitUntil([&] { return CountCalls(rig.Calls(), "CCamera.open_device") > 0; }, 30);
    // A Close that waits returns only once open_device has answered, 1.8 s after it arrived; one that
    // does not wait returns at once. Judged by a lower bound, which a loaded machine only lengthens.
    const auto closeStart = std::chrono::steady_clock::now();
    if (cameraOpening)
        rig.scanner().Close();
    const double closeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - closeStart).count();
    opener.join();
    ASSERT_TRUE(cameraOpening) << "the Open never reached the camera";
    EXPECT_TRUE(openReturned.load());
    EXPECT_GE(closeSeconds, 1.0) << "Close ran while the Open was still at work";
}

}  // namespace
