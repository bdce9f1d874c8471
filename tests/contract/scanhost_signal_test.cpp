// scanhost ended by a signal while Ferrolin scans on the stage simulator: Ctrl-C, a `kill`, a closed
// terminal and Ctrl-\ all cancel the scan cleanly; a second signal of any of them ends the process at
// once.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ferrolin_host.h"
#include "motor_simulator.h"
#include "subprocess.h"
#include "test_paths.h"

namespace {

// The lines the stage received after the last move it was given; all of them when none came.
std::vector<std::string> LinesAfterTheLastMove(const std::vector<std::string>& lines)
{
    size_t after = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].compare(0, 3, "MA ") == 0)
            after = i + 1;
    return std::vector<std::string>(lines.begin() + long(after), lines.end());
}

// A stop signal in any phase of a scan: "scan cancelled", the stage stopped (ESC after its last move,
// unless that is the move to the place position),
// no image and no temporary file (not even when the capture had completed), the settings saved, the
// later commands skipped, exit status 128 + the signal: Ctrl-C, a `kill`, a closed terminal and
// Ctrl-\ alike. A second signal of any of them while the scan is being cancelled ends the process at
// once with 128 + that signal (without waiting to save the settings, which the cancel may have done
// already), and leaves no temporary file either.
TEST(ScanhostSignal, EachStopSignalCancelsTheScanInEachPhase)
{
    struct Case {
        const char* name;
        const char* after;  // the phase is the first line `state` after this one
        const char* state;
        int first;
        int second;  // 0: none
        const char* says;
    };
    const char* const opened = "opened";
    const char* const toStart = "state: 2 (moving to start)";
    const char* const acquiring = "state: 5 (acquiring)";
    const char* const toPlace = "state: 3 (moving to place)";
    const char* const cancelled = "\nscan cancelled\n";
    const Case cases[] = {
        {"Ctrl-C moving to start", opened, toStart, SIGINT, 0, cancelled},
        {"Ctrl-C acquiring", toStart, acquiring, SIGINT, 0, cancelled},
        {"Ctrl-C moving to place", opened, toPlace, SIGINT, 0, cancelled},
        {"kill", opened, toStart, SIGTERM, 0, cancelled},
        {"terminal closed", opened, toStart, SIGHUP, 0, cancelled},
        {"Ctrl-\\", opened, toStart, SIGQUIT, 0, cancelled},
        {"Ctrl-C twice", toStart, acquiring, SIGINT, SIGINT, "\nscanhost: interrupted twice, exiting\n"},
        {"terminal closed, then kill", opened, toStart, SIGHUP, SIGTERM,
         "\nscanhost: interrupted again by SIGTERM, exiting\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FerrolinHost host;
        const char* const sanitizer = getenv("TSAN_OPTIONS");
        const std::string forcedExit = TsanOptionsForForcedExit();
        ScopedEnv noLeakReport("TSAN_OPTIONS", k.second ? forcedExit.c_str() : sanitizer);

        const std::string log = host.log();
        ChildProcess scanhost(host.Command({"open", "scan", "info"}), log);
        ASSERT_TRUE(WaitForTextAfter(log, k.after, k.state, 60)) << ReadFile(log);
        if (k.state == toStart) {
            ASSERT_TRUE(ContainsLine(host.motor().LinesOnceContaining(kStartMove, 60), kStartMove)) << ReadFile(log);
        }
        ASSERT_EQ(kill(scanhost.pid(), k.first), 0);
        if (k.second) {
            // The stage still travels back to the place position while the scan is cancelled.
            ASSERT_TRUE(WaitForTextAfter(log, k.state, "cancelling...", 30)) << ReadFile(log);
            ASSERT_EQ(kill(scanhost.pid(), k.second), 0);
        }
        ASSERT_TRUE(scanhost.WaitForExit(60)) << ReadFile(log);
        EXPECT_EQ(scanhost.Stop(), 128 + (k.second ? k.second : k.first)) << ReadFile(log);
        const std::string printed = ReadFile(log);
        EXPECT_NE(printed.find(k.says), std::string::npos) << printed;
        EXPECT_EQ(printed.find("image written"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("version: 1"), std::string::npos) << "later commands must not run";
        if (k.second) {
            EXPECT_NE(access(host.output().c_str(), F_OK), 0) << "an image was written";
            EXPECT_EQ(FilesBeside(host.output()), std::vector<std::string>()) << "a temporary file was left behind";
        } else {
            // A cancel while the stage moves to the place position lets that move end: it parks the stage.
            if (k.state != toPlace) {
                EXPECT_TRUE(ContainsLine(LinesAfterTheLastMove(host.motor().Lines()), "\\x1b"))
                    << "the stage was not stopped";
            }
            host.ExpectNoImageAndTheSettingsSaved();
        }
    }
}

// A stop signal while an Open talks to a slow stage (every answer 0.4 s late, the Open some 4 s): the
// Open ends, nothing after it runs (no scan, the stage never moves), and the run ends as a cancelled
// one, with the settings saved. The message names the signal, unless it is the Ctrl-C the user just
// pressed.
TEST(ScanhostSignal, SignalDuringASlowOpenRunsNothingAfterIt)
{
    struct Case {
        int signal;
        const char* says;
    };
    const Case cases[] = {
        {SIGINT, "scanhost: interrupted; nothing further runs once 'open' returns\n"},
        {SIGTERM, "scanhost: interrupted by SIGTERM; nothing further runs once 'open' returns\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.signal);
        FerrolinHost host({"--late", "0.4"});
        ChildProcess scanhost(host.Command({"open", "scan", "info"}), host.log());
        // The Open has begun talking to the stage.
        ASSERT_FALSE(host.motor().WaitForLines(1).empty()) << ReadFile(host.log());
        ASSERT_EQ(kill(scanhost.pid(), k.signal), 0);
        ASSERT_TRUE(scanhost.WaitForExit(60)) << ReadFile(host.log());
        EXPECT_EQ(scanhost.Stop(), 128 + k.signal) << ReadFile(host.log());
        const std::string printed = ReadFile(host.log());
        EXPECT_NE(printed.find(k.says), std::string::npos) << printed;
        EXPECT_EQ(printed.find("state:"), std::string::npos) << "a scan started: " << printed;
        EXPECT_EQ(printed.find("version: 1"), std::string::npos) << "later commands must not run";
        EXPECT_FALSE(AnyLineStartsWith(host.motor().Lines(), "MA ")) << "the stage moved after the signal";
        host.ExpectNoImageAndTheSettingsSaved();
    }
}

// A signal that was ignored when scanhost started stays ignored: `nohup scanhost ...` goes on
// scanning when its terminal closes.
TEST(ScanhostSignal, SignalIgnoredAtTheStartStaysIgnored)
{
    FerrolinHost host;
    std::vector<std::string> argv = {"/bin/sh", "-c", "trap '' HUP; exec \"$@\"", "sh"};
    const std::vector<std::string> command = host.Command({"open", "scan", "delete"});
    argv.insert(argv.end(), command.begin(), command.end());
    ChildProcess scanhost(argv, host.log());
    ASSERT_TRUE(WaitForTextAfter(host.log(), "opened", "state: 2 (moving to start)", 60)) << ReadFile(host.log());
    ASSERT_EQ(kill(scanhost.pid(), SIGHUP), 0);
    ASSERT_TRUE(scanhost.WaitForExit(120)) << ReadFile(host.log());
    EXPECT_EQ(scanhost.Stop(), 0) << ReadFile(host.log());
    const std::string printed = ReadFile(host.log());
    EXPECT_NE(printed.find("image written to " + host.output()), std::string::npos) << printed;
    EXPECT_EQ(printed.find("interrupted"), std::string::npos) << printed;
}

}  // namespace
