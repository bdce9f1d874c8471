// scanhost end to end: a Halvisto scan from the simulated camera endpoint written as a TIFF, and
// Ferrolin scans cancelled with Ctrl-C in each phase.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "motor_simulator.h"
#include "subprocess.h"
#include "test_paths.h"
#include "tiff_reading.h"

namespace {

const int kWidth = 7296;
const int kLines = 2000;  // Halvisto's default line count
const long kLineBytes = kWidth * 3;

// The simulator's payload: byte k of the stream.
unsigned char PayloadByte(long k)
{
    return static_cast<unsigned char>((k % 251) ^ ((k / 251) % 256));
}

class ScanhostScan : public ::testing::Test {
protected:
    // Each test has a camera endpoint on an address of its own (127.0.6.N), so the fixed port
    // collides with no other test running at the same time.
    void StartEndpoint(const std::string& address, const std::string& script, long bytes = kLines * kLineBytes)
    {
        m_address = address;
        m_endpoint = std::make_unique<ChildProcess>(
            std::vector<std::string>{SCANNER_PYTHON, SourcePath("sim/camera_endpoint.py"), "--host", address,
                                     "--port", "65344", "--script", script, "--bytes",
                                     std::to_string(bytes), "--once"},
            m_dir / "endpoint.log");
        ASSERT_TRUE(WaitForFile(m_dir / "endpoint.log", "listening", 20)) << ReadFile(m_dir / "endpoint.log");
    }

    CommandResult Scan(const std::string& output)
    {
        ScopedEnv host("HALVISTO_CAMERA_HOST", m_address.c_str());
        return RunCommand({SCANHOST_PATH, PluginPath("Halvisto"), "scan", "--output", output, "delete"}, 120);
    }

    TempDir m_dir;
    std::string m_address;
    std::unique_ptr<ChildProcess> m_endpoint;
};

TEST_F(ScanhostScan, WritesTheReceivedImageAsAClassicTiff)
{
    StartEndpoint("127.0.6.1", "exact");
    const std::string output = m_dir / "scan.tiff";
    const CommandResult result = Scan(output);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("image written to " + output), std::string::npos) << result.output;
    EXPECT_NE(access((output + ".part").c_str(), F_OK), 0) << "the partial file was left behind";
    EXPECT_EQ(ReadFile(output).substr(0, 4), std::string("II*\0", 4)) << "not a classic little-endian TIFF";

    const TiffFile tiff = OpenTiff(output);
    ASSERT_TRUE(tiff);
    const TiffLayout layout = ReadTiffLayout(tiff.get());
    EXPECT_EQ(layout.width, uint32_t(kWidth));
    EXPECT_EQ(layout.height, uint32_t(kLines));
    EXPECT_EQ(layout.samples, 3);
    EXPECT_EQ(layout.bits, 8);
    float xResolution = 0;
    EXPECT_EQ(TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &xResolution), 1) << "resolution tag missing";
    EXPECT_GT(xResolution, 0.0f);

    // The first, a middle and the last line hold exactly the stream's bytes at their offsets.
    std::vector<unsigned char> line(kLineBytes);
    for (int row : {0, kLines / 2, kLines - 1}) {
        ASSERT_EQ(TIFFReadScanline(tiff.get(), line.data(), uint32_t(row), 0), 1);
        for (long i = 0; i < kLineBytes; ++i) {
            if (line[i] != PayloadByte(row * kLineBytes + i)) {
                ADD_FAILURE() << "line " << row << " byte " << i << " differs";
                break;
            }
        }
    }
}

TEST_F(ScanhostScan, FailedScanWritesNoImageAndExitsNonZero)
{
    StartEndpoint("127.0.6.2", "reset", kLineBytes * 10);
    const std::string output = m_dir / "scan.tiff";
    const CommandResult result = Scan(output);
    EXPECT_NE(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("scan failed"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("deleted"), std::string::npos) << "later commands must not run";
    EXPECT_NE(access(output.c_str(), F_OK), 0);
    EXPECT_NE(access((output + ".part").c_str(), F_OK), 0) << "the prepared partial file was left behind";
}

// An output that cannot be made fails at once with the reason, before the scanner is opened and
// before a scan starts, and leaves nothing behind.
TEST(ScanhostOutput, UnwritableOutputFailsBeforeTheScannerIsOpened)
{
    TempDir dir;
    WriteFile(dir / "file", "not a folder");
    // Root writes into a folder without write permission; sysfs refuses new files even to root.
    std::string readOnly = "/sys";
    if (geteuid() != 0) {
        readOnly = dir / "readonly";
        ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    }
    struct Case {
        std::string output;
        std::string says;
    };
    const Case cases[] = {
        {dir / "missing/scan.tiff", "cannot create " + dir / "missing/scan.tiff.part: No such file or directory"},
        {dir / "file/scan.tiff", "cannot create " + dir / "file/scan.tiff.part: Not a directory"},
        {readOnly + "/scan.tiff", "cannot create " + readOnly + "/scan.tiff.part: Permission denied"},
        {dir.path(), "cannot write " + dir.path() + ": it is a folder"},
    };
    // Were a scan started, it would fail at once: no camera host.
    ScopedEnv host("HALVISTO_CAMERA_HOST", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const CommandResult result =
            RunCommand({SCANHOST_PATH, PluginPath("Halvisto"), "open", "scan", "--output", c.output, "delete"});
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find("scanhost: " + c.says + "\n"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("opened"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("state:"), std::string::npos) << "a scan started: " << result.output;
        EXPECT_NE(access((c.output + ".part").c_str(), F_OK), 0);
    }
}

// True once `text` appears in the file after the first `after` (bounded wait).
bool WaitForTextAfter(const std::string& path, const std::string& after, const std::string& text, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const std::string log = ReadFile(path);
        const size_t at = log.find(after);
        if (at != std::string::npos && log.find(text, at + after.size()) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ctrl-C in any phase of a scan: "scan cancelled", no image and no partial file (not even when the
// capture had completed), the later commands skipped, and always the same exit status; a second
// Ctrl-C ends the process at once with that status, and leaves no partial file either.
TEST(ScanhostCancel, CancelledScanWritesNoImageAndExitsWithOneStatus)
{
    struct Case {
        const char* after;  // the phase is the first line `state` after this one
        const char* state;
        bool twice;  // a second Ctrl-C while the scan is being cancelled ends the process at once
    };
    const Case cases[] = {
        {"opened", "state: 2 (moving to start)", false},
        {"state: 2 (moving to start)", "state: 5 (acquiring)", false},
        {"opened", "state: 3 (moving to place)", false},
        {"state: 2 (moving to start)", "state: 5 (acquiring)", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.state);
        TempDir dir;
        for (const char* folder : {"ports", "drive_c", "programdata", "programdata/Kelmaris",
                                   "programdata/Kelmaris/Torvanel"})
            ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0);
        // The stage takes about a second to the start, the capture two (4000 lines at 2000 lines/s),
        // the way back to the place position two.
        WriteFile(dir / "programdata/Kelmaris/Torvanel/ferrolinset.xml",
                  "<?xml version=\"1.0\"?>\n<Configuration>\n"
                  "    <parameter name=\"ComPortString\" value=\"COM7\"/>\n"
                  "    <parameter name=\"motorpresent\" value=\"1\"/>\n"
                  "    <parameter name=\"startpos\" value=\"40\"/>\n"
                  "    <parameter name=\"stoppos\" value=\"80\"/>\n"
                  "    <parameter name=\"placepos\" value=\"-2\"/>\n"
                  "    <parameter name=\"vmotion\" value=\"20\"/>\n"
                  "    <parameter name=\"linespersec\" value=\"2000\"/>\n"
                  "</Configuration>\n");
        ScopedEnv programData("PROGRAMDATA", (dir / "programdata").c_str());
        ScopedEnv serialDir("SCANNER_SERIAL_DIR", (dir / "ports").c_str());
        ScopedEnv driveC("SCANNER_DRIVE_C", (dir / "drive_c").c_str());
        ScopedEnv width("SCANNER_MV_WIDTH", "256");
        ScopedEnv lineRate("SCANNER_MV_LINE_RATE", "2000");
        ScopedEnv blockLines("SCANNER_MV_BLOCK_LINES", "16");
        MotorSimulator motor(dir / "ports", 7, {"--time-scale", "0.5"});

        // The second Ctrl-C leaves the plug-in's threads unjoined on purpose. ThreadSanitizer reports a
        // thread that had already ended (the cancel may finish first on a loaded machine) as leaked, and
        // changes the exit status for it.
        const char* const sanitizer = getenv("TSAN_OPTIONS");
        const std::string forcedExit =
            std::string(sanitizer ? sanitizer : "") + (sanitizer && *sanitizer ? ":" : "") + "report_thread_leaks=0";
        ScopedEnv noLeakReport("TSAN_OPTIONS", k.twice ? forcedExit.c_str() : sanitizer);

        const std::string output = dir / "scan.tiff";
        const std::string log = dir / "scanhost.log";
        ChildProcess scanhost({SCANHOST_PATH, PluginPath("Ferrolin"), "open", "scan", "--output", output, "info"}, log);
        ASSERT_TRUE(WaitForTextAfter(log, k.after, k.state, 60)) << ReadFile(log);
        ASSERT_EQ(kill(scanhost.pid(), SIGINT), 0);
        if (k.twice) {
            // The stage still travels back to the place position while the scan is cancelled.
            ASSERT_TRUE(WaitForTextAfter(log, k.state, "cancelling...", 30)) << ReadFile(log);
            ASSERT_EQ(kill(scanhost.pid(), SIGINT), 0);
        }
        ASSERT_TRUE(scanhost.WaitForExit(30)) << ReadFile(log);
        EXPECT_EQ(scanhost.Stop(), 130) << ReadFile(log);
        const std::string printed = ReadFile(log);
        EXPECT_NE(printed.find(k.twice ? "scanhost: interrupted twice, exiting\n" : "\nscan cancelled\n"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(printed.find("image written"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("version: 1"), std::string::npos) << "later commands must not run";
        EXPECT_NE(access(output.c_str(), F_OK), 0);
        EXPECT_NE(access((output + ".part").c_str(), F_OK), 0);
    }
}

}  // namespace
