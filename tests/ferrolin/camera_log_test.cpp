// The diagnostic log: where "C:\temp\debug.txt" lies, links refused, size capped.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "acquisition.h"
#include "drivepath.h"
#include "test_paths.h"

namespace {

TEST(DrivePath, DriveCMapsToTheConfiguredFolder)
{
    ScopedEnv drive("SCANNER_DRIVE_C", "/srv/drive");
    EXPECT_EQ("/srv/drive", DriveCDirectory());
    EXPECT_EQ("/srv/drive/temp/debug.txt", MapWindowsPath("C:\\temp\\debug.txt"));
    EXPECT_EQ("/srv/drive/temp/x", MapWindowsPath("c:/temp/x"));
    EXPECT_EQ("/srv/drive/", MapWindowsPath("C:\\"));
    // The dual camera's "C:\" + "\kelmaris\...": one folder below the root, not an empty name.
    EXPECT_EQ("/srv/drive/kelmaris/QvApi/Gemmaris.xml", MapWindowsPath("C:\\\\kelmaris\\QvApi\\Gemmaris.xml"));
    // Only drive C is redirected. Another drive keeps its letter, and a relative name stays
    // relative; both just get forward slashes.
    EXPECT_EQ("D:/data/x", MapWindowsPath("D:\\data\\x"));
    EXPECT_EQ("relative/name", MapWindowsPath("relative\\name"));
}

TEST(DrivePath, DefaultIsAFolderOfTheUser)
{
    ScopedEnv drive("SCANNER_DRIVE_C", nullptr);
    {
        ScopedEnv data("XDG_DATA_HOME", "/home/u/.data");
        EXPECT_EQ("/home/u/.data/scanner-plugins/drive_c", DriveCDirectory());
    }
    // With both variables set to null or a home, the folder is built below HOME; the block above
    // shows XDG_DATA_HOME used directly, without the .local/share part.
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ("/home/someone/.local/share/scanner-plugins/drive_c", DriveCDirectory());
}

// Points drive C at a temporary folder that starts without "temp", so a test that expects log
// output has to create that subfolder first.
class DebugLogTest : public ::testing::Test {
protected:
    DebugLogTest() : m_env("SCANNER_DRIVE_C", m_drive.path().c_str()) {}
    std::string LogPath() { return m_drive / "temp/debug.txt"; }
    // Must stay declared before m_env: members are initialised in declaration order, and m_env's
    // initialiser reads this folder's path.
    TempDir m_drive;
    ScopedEnv m_env;
};

TEST_F(DebugLogTest, AppendsAndDropsWithoutFolder)
{
    WriteDebugLog("dropped\n");  // no temp folder: nothing, no folder created
    struct stat status;
    EXPECT_NE(0, stat((m_drive / "temp").c_str(), &status));
    ASSERT_EQ(0, mkdir((m_drive / "temp").c_str(), 0755));
    WriteDebugLog(">>idle\n");
    WriteDebugLog("Error: Timeout\n");
    EXPECT_EQ(">>idle\nError: Timeout\n", ReadFile(LogPath()));
    ASSERT_EQ(0, stat(LogPath().c_str(), &status));
    EXPECT_EQ(0u, status.st_mode & S_IWOTH);
}

TEST_F(DebugLogTest, NeverWritesThroughALink)
{
    ASSERT_EQ(0, mkdir((m_drive / "temp").c_str(), 0755));
    WriteFile(m_drive / "victim", "precious\n");
    // The link sits exactly where the log is opened, so a write that followed it would append to
    // the victim file.
    ASSERT_EQ(0, symlink((m_drive / "victim").c_str(), LogPath().c_str()));
    WriteDebugLog(">>terminated!\n");
    EXPECT_EQ("precious\n", ReadFile(m_drive / "victim"));
}

TEST_F(DebugLogTest, SizeIsCapped)
{
    ASSERT_EQ(0, mkdir((m_drive / "temp").c_str(), 0755));
    const std::string line = "imageRequestWaitFor failed (-1001, time-out), timeout value too small?\n";
    std::string big;
    // Stops at the last whole line that fits in 1 MiB: 14768 lines of 71 bytes are 1048528, 48
    // short of 1048576, so one more line exceeds it.
    while (big.size() + line.size() <= (1u << 20))
        big += line;
    WriteFile(LogPath(), big);
    WriteDebugLog(line);
    WriteDebugLog(line);
    // The first write moves the full log to ".1" and starts a new one; the second is appended
    // there, without another move.
    EXPECT_EQ(line + line, ReadFile(LogPath()));
    EXPECT_EQ(big, ReadFile(LogPath() + ".1"));
}

}  // namespace
