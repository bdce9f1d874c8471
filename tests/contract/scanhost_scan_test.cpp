// scanhost end to end: a Halvisto scan from the simulated camera endpoint written as a TIFF, and
// Ferrolin scans cancelled with Ctrl-C in each phase.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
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
#include "scanner_session.h"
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

// A Ferrolin scan through scanhost on the stage simulator (COM7): a private settings folder, port
// folder and drive C, and a grabber of 256 pixels at 2000 lines/s. The stage takes about a second to
// the start, the capture two (4000 lines at 2000 lines/s), the way back to the place position two.
class FerrolinHost {
public:
    explicit FerrolinHost(const std::vector<std::string>& motorOptions = {"--time-scale", "0.5"})
        : m_programData("PROGRAMDATA", (m_dir / "programdata").c_str()),
          m_serialDir("SCANNER_SERIAL_DIR", (m_dir / "ports").c_str()),
          m_driveC("SCANNER_DRIVE_C", (m_dir / "drive_c").c_str()),
          m_width("SCANNER_MV_WIDTH", "256"),
          m_lineRate("SCANNER_MV_LINE_RATE", "2000"),
          m_blockLines("SCANNER_MV_BLOCK_LINES", "16")
    {
        for (const char* folder : {"ports", "drive_c", "programdata", "programdata/Kelmaris",
                                   "programdata/Kelmaris/Torvanel"})
            mkdir((m_dir / folder).c_str(), 0755);
        WriteFile(settingsFile(), kSettings);
        m_motor = std::make_unique<MotorSimulator>(m_dir / "ports", 7, motorOptions);
    }

    // scanhost with `commands` after the plug-in, writing to output(); its output goes to log().
    std::vector<std::string> Command(const std::vector<std::string>& commands) const
    {
        std::vector<std::string> argv = {SCANHOST_PATH, PluginPath("Ferrolin"), "--output", output()};
        argv.insert(argv.end(), commands.begin(), commands.end());
        return argv;
    }
    std::string output() const { return m_dir / "scan.tiff"; }
    std::string log() const { return m_dir / "scanhost.log"; }
    std::string settingsFile() const { return m_dir / "programdata/Kelmaris/Torvanel/ferrolinset.xml"; }
    MotorSimulator& motor() { return *m_motor; }

    // Nothing of the run is left but the settings: no image, no partial file, and every setting of
    // the record written back when the scanner was deleted (the file above holds only a few).
    void ExpectNoImageAndTheSettingsSaved() const
    {
        EXPECT_NE(access(output().c_str(), F_OK), 0) << "an image was written";
        EXPECT_NE(access((output() + ".part").c_str(), F_OK), 0) << "the partial file was left behind";
        const std::string saved = ReadFile(settingsFile());
        EXPECT_NE(saved, kSettings) << "the settings were not saved";
        EXPECT_NE(saved.find("<parameter name=\"holdcurrent\" value=\"25\"/>"), std::string::npos) << saved;
        EXPECT_NE(saved.find("<parameter name=\"stoppos\" value=\"80\"/>"), std::string::npos) << saved;
    }

private:
    static constexpr const char* kSettings =
        "<?xml version=\"1.0\"?>\n<Configuration>\n"
        "    <parameter name=\"ComPortString\" value=\"COM7\"/>\n"
        "    <parameter name=\"motorpresent\" value=\"1\"/>\n"
        "    <parameter name=\"startpos\" value=\"40\"/>\n"
        "    <parameter name=\"stoppos\" value=\"80\"/>\n"
        "    <parameter name=\"placepos\" value=\"-2\"/>\n"
        "    <parameter name=\"vmotion\" value=\"20\"/>\n"
        "    <parameter name=\"linespersec\" value=\"2000\"/>\n"
        "</Configuration>\n";

    TempDir m_dir;
    ScopedEnv m_programData;
    ScopedEnv m_serialDir;
    ScopedEnv m_driveC;
    ScopedEnv m_width;
    ScopedEnv m_lineRate;
    ScopedEnv m_blockLines;
    std::unique_ptr<MotorSimulator> m_motor;
};

// Whether any logged stage line starts with `prefix`.
bool AnyLineStartsWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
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
        FerrolinHost host;

        // The second Ctrl-C leaves the plug-in's threads unjoined on purpose. ThreadSanitizer reports a
        // thread that had already ended (the cancel may finish first on a loaded machine) as leaked, and
        // changes the exit status for it.
        const char* const sanitizer = getenv("TSAN_OPTIONS");
        const std::string forcedExit =
            std::string(sanitizer ? sanitizer : "") + (sanitizer && *sanitizer ? ":" : "") + "report_thread_leaks=0";
        ScopedEnv noLeakReport("TSAN_OPTIONS", k.twice ? forcedExit.c_str() : sanitizer);

        const std::string log = host.log();
        ChildProcess scanhost(host.Command({"open", "scan", "info"}), log);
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
        EXPECT_NE(access(host.output().c_str(), F_OK), 0);
        EXPECT_NE(access((host.output() + ".part").c_str(), F_OK), 0);
    }
}

// Ctrl-C while an Open talks to a slow stage (every answer 0.4 s late, the Open some 4 s): the Open
// ends, nothing after it runs (no scan, the stage never moves), and the run ends as a cancelled one,
// with the settings saved.
TEST(ScanhostCancel, CtrlCDuringASlowOpenRunsNothingAfterIt)
{
    FerrolinHost host({"--late", "0.4"});
    ChildProcess scanhost(host.Command({"open", "scan", "info"}), host.log());
    // The Open has begun talking to the stage.
    ASSERT_FALSE(host.motor().WaitForLines(1).empty()) << ReadFile(host.log());
    ASSERT_EQ(kill(scanhost.pid(), SIGINT), 0);
    ASSERT_TRUE(scanhost.WaitForExit(60)) << ReadFile(host.log());
    EXPECT_EQ(scanhost.Stop(), 130) << ReadFile(host.log());
    const std::string printed = ReadFile(host.log());
    EXPECT_NE(printed.find("scanhost: interrupted; nothing further runs once 'open' returns\n"), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("state:"), std::string::npos) << "a scan started: " << printed;
    EXPECT_EQ(printed.find("version: 1"), std::string::npos) << "later commands must not run";
    EXPECT_FALSE(AnyLineStartsWith(host.motor().Lines(), "MA ")) << "the stage moved after the Ctrl-C";
    host.ExpectNoImageAndTheSettingsSaved();
}

// Reads standard output of a child from `fd` until a line holds `text` (any first line when empty);
// false at the end of the output or after `seconds`.
bool ReadUntilLine(int fd, const std::string& text, double seconds, std::string& read)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const size_t lineEnd = read.find('\n', text.empty() ? 0 : read.find(text));
        if ((text.empty() || read.find(text) != std::string::npos) && lineEnd != std::string::npos)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        read.append(buffer, static_cast<size_t>(got));
    }
}

// The move to the start position (40 mm) of FerrolinHost's scans.
const std::string kStartMove = "MA 204800";

// The reader of scanhost's output goes away, as `scanhost ... | head -1` or `| grep` ended by the
// same Ctrl-C do: the failed write stops the run as Ctrl-C does (never SIGPIPE half-way): the stage
// is stopped (ESC), no image nor partial file, the settings saved, exit status 130.
TEST(ScanhostPipe, ClosedOutputStopsTheRunAsCtrlCDoes)
{
    struct Case {
        const char* name;
        const char* closeAfter;  // the line after which the reader closes; empty: the first line
        bool ctrlC;              // the reader was ended by a Ctrl-C, which scanhost gets too
    };
    const Case cases[] = {
        {"head -1", "", false},
        {"reader gone while the stage moves", "state: 2 (moving to start)", false},
        {"grep and scanhost ended by Ctrl-C", "state: 2 (moving to start)", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FerrolinHost host;
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        ChildProcess scanhost(host.Command({"open", "scan", "info"}), host.log(), pipeFds[1]);
        close(pipeFds[1]);
        std::string read;
        const bool seen = ReadUntilLine(pipeFds[0], k.closeAfter, 60, read);
        // The stage moves before the reader goes (the scan stops before its next text otherwise).
        const bool moving =
            !*k.closeAfter || ContainsLine(host.motor().LinesOnceContaining(kStartMove, 60), kStartMove);
        close(pipeFds[0]);
        ASSERT_TRUE(seen) << read << ReadFile(host.log());
        ASSERT_TRUE(moving) << ReadFile(host.log());
        if (k.ctrlC) {
            ASSERT_EQ(kill(scanhost.pid(), SIGINT), 0);
        }
        ASSERT_TRUE(scanhost.WaitForExit(60)) << ReadFile(host.log());
        EXPECT_EQ(scanhost.Stop(), 130) << ReadFile(host.log());
        const std::string errors = ReadFile(host.log());
        if (!k.ctrlC) {
            EXPECT_NE(errors.find("scanhost: cannot write to standard output"), std::string::npos) << errors;
        }
        const std::vector<std::string> stage = host.motor().Lines();
        if (AnyLineStartsWith(stage, "MA ")) {
            EXPECT_TRUE(ContainsLine(LinesAfter(stage, kStartMove), "\\x1b"))
                << "the stage was not stopped once it moved";
        }
        host.ExpectNoImageAndTheSettingsSaved();
    }
}

// A state line reaches a pipe when the state comes, not when the progress figure next changes: here
// the camera waits at progress 0 for a sync marker that never comes (state 4), until Ctrl-C.
TEST(ScanhostPipe, EachStateLineReachesThePipeWhenItComes)
{
    TempDir dir;
    ScopedEnv programData("PROGRAMDATA", dir.path().c_str());
    ScopedEnv serialDir("SCANNER_SERIAL_DIR", dir.path().c_str());  // no ports
    ScopedEnv driveC("SCANNER_DRIVE_C", dir.path().c_str());
    ScopedEnv width("SCANNER_MV_WIDTH", "256");
    ScopedEnv sync("SCANNER_MV_SYNC_PERIOD", nullptr);
    WriteSettingsFile(dir.path(), "ferrolinset.xml", {{"softsync", "1"}, {"stoppos", "55"}});
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    ChildProcess scanhost({SCANHOST_PATH, PluginPath("Ferrolin"), "open", "scan"}, dir / "scanhost.log", pipeFds[1]);
    close(pipeFds[1]);
    std::string read;
    EXPECT_TRUE(ReadUntilLine(pipeFds[0], "state: 4 (waiting)", 30, read)) << read;
    EXPECT_TRUE(scanhost.running()) << read;
    ASSERT_EQ(kill(scanhost.pid(), SIGINT), 0);
    EXPECT_TRUE(ReadUntilLine(pipeFds[0], "scan cancelled", 30, read)) << read;
    close(pipeFds[0]);
    ASSERT_TRUE(scanhost.WaitForExit(30)) << read;
    EXPECT_EQ(scanhost.Stop(), 130) << read;
}

}  // namespace
