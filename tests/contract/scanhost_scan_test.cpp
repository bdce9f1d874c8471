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

#include "ferrolin_host.h"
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
    EXPECT_EQ(FilesBeside(output), std::vector<std::string>()) << "a temporary file was left behind";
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
    EXPECT_EQ(FilesBeside(output), std::vector<std::string>()) << "the prepared temporary file was left behind";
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

// The reader of scanhost's output goes away, as `scanhost ... | head -1` or `| grep` ended by the
// same Ctrl-C do: the failed write stops the run as Ctrl-C does (never SIGPIPE half-way): the stage
// is stopped (ESC), no image nor temporary file, the settings saved, exit status 130; and the loss is
// told on standard error, also when the Ctrl-C came first.
TEST(ScanhostPipe, ClosedOutputStopsTheRunAsCtrlCDoes)
{
    struct Case {
        const char* name;
        const char* closeAfter;  // the line after which the reader closes; empty: the first line
        bool ctrlC;              // the reader is ended by a Ctrl-C, which scanhost gets at the same time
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
        // The terminal's Ctrl-C reaches scanhost first: its reader ends a moment later.
        if (k.ctrlC && seen && moving) {
            ASSERT_EQ(kill(scanhost.pid(), SIGINT), 0);
        }
        close(pipeFds[0]);
        ASSERT_TRUE(seen) << read << ReadFile(host.log());
        ASSERT_TRUE(moving) << ReadFile(host.log());
        ASSERT_TRUE(scanhost.WaitForExit(60)) << ReadFile(host.log());
        EXPECT_EQ(scanhost.Stop(), 130) << ReadFile(host.log());
        const std::string errors = ReadFile(host.log());
        EXPECT_NE(errors.find("scanhost: cannot write to standard output (Broken pipe); stopping\n"), std::string::npos)
            << errors;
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
