// The scan thread's end: an exception leaving the scan procedure fails the scan and is told on the
// debugger output with the plug-in's name; the plug-in's own clean-up runs between the two.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "IScanner01.h"
#include "ScanThread.h"
#include "debug_output.h"

TEST(ScanThread, AnExceptionFailsTheScanWithItsReasonOnTheDebuggerOutput)
{
    debugoutput::Capture debug;
    std::atomic<int> state(ScannerAcquiring);
    RunScanThread("Gemmaris", state, [] {
        throw IScannerBase::Exception("the capture length gives no output line");
    });
    EXPECT_EQ(ScannerFailed, state);
    EXPECT_EQ(1, debug.Count("Gemmaris: scan failed: the capture length gives no output line\n"));

    state = ScannerAcquiring;
    RunScanThread("Gemmaris", state, [] { throw 42; });
    EXPECT_EQ(ScannerFailed, state);
    EXPECT_EQ(1, debug.Count("Gemmaris: scan failed\n"));
}

TEST(ScanThread, TheCleanUpRunsOnlyAfterAFailureOnceItIsReportedAndBeforeTheStateFails)
{
    debugoutput::Capture debug;
    std::atomic<int> state(ScannerAcquiring);
    int cleanUps = 0;
    RunScanThread("Corvelle", state, [&state] { state = ScannerReady; }, [&cleanUps] { ++cleanUps; });
    EXPECT_EQ(ScannerReady, state);
    EXPECT_EQ(0, cleanUps);

    state = ScannerAcquiring;
    int reportsSeen = -1;
    int stateSeen = -1;
    RunScanThread("Corvelle", state, [] { throw IScannerBase::Exception("no image"); }, [&] {
        ++cleanUps;
        reportsSeen = debug.Count("Corvelle: scan failed: no image\n");
        stateSeen = state;
    });
    EXPECT_EQ(1, cleanUps);
    EXPECT_EQ(1, reportsSeen);
    EXPECT_EQ(ScannerAcquiring, stateSeen);
    EXPECT_EQ(ScannerFailed, state);
}
