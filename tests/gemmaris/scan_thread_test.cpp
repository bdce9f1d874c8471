// The scan thread's end: an exception leaving the scan procedure fails the scan and is told on the
// debugger output with the plug-in's name.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "IScanner01.h"
#include "StageScan.h"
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
