// The scan worker: how each end of a scan leaves the state and the debugger output, and a start that
// comes while the last scan still has its last word to say.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "IScanner01.h"
#include "ScanWorker.h"
#include "debug_output.h"

namespace {

enum class Procedure { EndsReady, Throws, ThrowsUnknown, ThrowsOnceStopped };
enum class End { Stop, Interrupt };

struct EndCase {
    const char* name;
    ScanWorker::FailureLine line;
    Procedure procedure;
    End end;  // how the test ends the scan, after it started
    int state;
    const char* told;  // the one debugger message, or nullptr for none
    bool cleanedUp;
};

// Waits for a stop for as long as a test may take; the stop comes from the test itself.
void WaitForStop(const ScanWorker& worker)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!worker.Cancelled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

// A failure is told with the plug-in's name and reason (unless the worker is silent), then the clean-up
// runs, then the state fails; a failure that an interruption caused (the next start, Interrupt) ends
// ready without a word, while one after the host's stop is still the scan's failure.
TEST(ScanWorker, EachEndLeavesItsStateAndItsWord)
{
    using Line = ScanWorker::FailureLine;
    const EndCase cases[] = {
        {"ends by itself", Line::Written, Procedure::EndsReady, End::Stop, ScannerReady, nullptr, false},
        {"fails with a reason", Line::Written, Procedure::Throws, End::Stop, ScannerFailed,
         "Gemmaris: scan failed: no image\n", true},
        {"fails without a reason", Line::Written, Procedure::ThrowsUnknown, End::Stop, ScannerFailed,
         "Gemmaris: scan failed\n", true},
        {"fails silently", Line::None, Procedure::Throws, End::Stop, ScannerFailed, nullptr, true},
        {"fails once stopped", Line::Written, Procedure::ThrowsOnceStopped, End::Stop, ScannerFailed,
         "Gemmaris: scan failed: stopped\n", true},
        {"fails once interrupted", Line::Written, Procedure::ThrowsOnceStopped, End::Interrupt, ScannerReady,
         nullptr, true},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        debugoutput::Capture debug;
        std::atomic<int> state(ScannerReady);
        ScanWorker worker("Gemmaris", state, c.line);
        std::atomic<int> cleanUps(0);
        std::atomic<int> stateAtCleanUp(-1);
        std::atomic<int> toldAtCleanUp(-1);
        worker.Start(
            [&] {
                switch (c.procedure) {
                case Procedure::EndsReady:
                    state = ScannerReady;
                    return;
                case Procedure::Throws:
                    throw IScannerBase::Exception("no image");
                case Procedure::ThrowsUnknown:
                    throw 42;
                case Procedure::ThrowsOnceStopped:
                    WaitForStop(worker);
                    throw IScannerBase::Exception("stopped");
                }
            },
            [&] {
                ++cleanUps;
                stateAtCleanUp = state.load();
                toldAtCleanUp = static_cast<int>(debug.Messages().size());
            });
        if (c.end == End::Stop)
            worker.Stop();
        else
            worker.Interrupt();

        EXPECT_EQ(c.state, state);
        const std::vector<std::string> messages = debug.Messages();
        ASSERT_EQ(c.told ? 1u : 0u, messages.size());
        if (c.told)
            EXPECT_EQ(c.told, messages[0]);
        EXPECT_EQ(c.cleanedUp ? 1 : 0, cleanUps);
        if (c.cleanedUp) {
            EXPECT_EQ(ScannerAcquiring, stateAtCleanUp);
            EXPECT_EQ(static_cast<int>(messages.size()), toldAtCleanUp);
        }
    }
}

// A scan may still run when the next one starts (its owner reset the state under it, or never waited
// for it), and it writes its state as it ends: the start ends it before the new scan's state is set,
// so that the new scan never reads the old scan's last word.
TEST(ScanWorker, AStartEndsTheLastScanBeforeItSetsTheNewState)
{
    std::atomic<int> state(ScannerReady);
    ScanWorker worker("Halvisto", state);
    worker.Start([&] {
        WaitForStop(worker);
        state = ScannerMovingToPlace;  // the last word, said late
    });
    std::atomic<bool> secondRuns(false);
    worker.Start([&] {
        secondRuns = true;
        WaitForStop(worker);
        state = ScannerReady;
    });
    EXPECT_EQ(ScannerAcquiring, state);
    EXPECT_FALSE(worker.Cancelled());
    worker.Stop();
    EXPECT_TRUE(secondRuns);
    EXPECT_EQ(ScannerReady, state);
}

// A start that waits for the scanner to be ready refuses while a scan runs, and again when the scan
// it ends leaves another state than ready.
TEST(ScanWorker, AStartIfReadyRefusesAScannerThatIsNotReady)
{
    std::atomic<int> state(ScannerCreated);
    ScanWorker worker("Plenart", state);
    std::atomic<int> runs(0);
    EXPECT_FALSE(worker.StartIfReady([&] { ++runs; }));
    EXPECT_EQ(ScannerCreated, state);

    state = ScannerReady;
    ASSERT_TRUE(worker.StartIfReady([&] {
        ++runs;
        WaitForStop(worker);
        state = ScannerFailed;  // ends in a state of its own while the next start joins it
    }));
    EXPECT_FALSE(worker.StartIfReady([&] { ++runs; }));  // acquiring: refused, the scan left alone
    EXPECT_EQ(ScannerAcquiring, state);
    EXPECT_FALSE(worker.Cancelled());
    state = ScannerReady;  // as Open sets it while the scan runs
    EXPECT_FALSE(worker.StartIfReady([&] { ++runs; }));
    EXPECT_EQ(ScannerFailed, state);
    EXPECT_EQ(1, runs);
}
