// scanhost's TIFF output: written only where the user named it. What cannot be written or must not be
// replaced fails before the scanner is opened; a replaced file keeps its mode; nothing found beside
// the output is ever followed; a full disk says why.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <functional>
#include <string>
#include <vector>

#include "ferrolin_host.h"
#include "scanner_session.h"
#include "subprocess.h"
#include "test_paths.h"
#include "tiff_reading.h"

namespace {

// What lstat says of a path, to tell that nothing replaced or changed it.
struct Identity {
    bool exists = false;
    ino_t inode = 0;
    mode_t mode = 0;
    dev_t device = 0;  // of a device node

    bool operator==(const Identity& other) const
    {
        return exists == other.exists && inode == other.inode && mode == other.mode && device == other.device;
    }
};

Identity IdentityOf(const std::string& path)
{
    Identity identity;
    struct stat found;
    if (lstat(path.c_str(), &found) == 0) {
        identity.exists = true;
        identity.inode = found.st_ino;
        identity.mode = found.st_mode;
        identity.device = found.st_rdev;
    }
    return identity;
}

std::string LinkText(const std::string& path)
{
    char text[4096];
    const ssize_t length = readlink(path.c_str(), text, sizeof text);
    return length < 0 ? std::string() : std::string(text, size_t(length));
}

// A socket file at `path`; false when it cannot be made.
bool MakeSocketFile(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool made = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return made;
}

// An output that cannot be written, or is not a regular file (nor a link to one), fails at once with
// the reason, before the scanner is opened and before a scan starts; what is there stays as it was and
// nothing is left beside it.
TEST(ScanhostOutput, UnwritableOutputFailsBeforeTheScannerIsOpened)
{
    TempDir dir;
    WriteFile(dir / "file", "not a folder");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_TRUE(MakeSocketFile(dir / "socket"));
    ASSERT_EQ(symlink("folder", (dir / "link-to-folder").c_str()), 0);
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "link-to-nothing").c_str()), 0);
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
    std::vector<Case> cases = {
        {dir / "missing/scan.tiff",
         "cannot create a temporary file beside " + dir / "missing/scan.tiff: No such file or directory"},
        {dir / "file/scan.tiff", "cannot create a temporary file beside " + dir / "file/scan.tiff: Not a directory"},
        {readOnly + "/scan.tiff", "cannot create a temporary file beside " + readOnly + "/scan.tiff: Permission denied"},
        {dir / "folder", "cannot write " + dir / "folder: it is a folder, not a regular file"},
        {dir / "fifo", "cannot write " + dir / "fifo: it is a FIFO, not a regular file"},
        {dir / "socket", "cannot write " + dir / "socket: it is a socket, not a regular file"},
        {dir / "link-to-folder", "cannot write " + dir / "link-to-folder: it is a symbolic link to a folder, not a regular file"},
        {dir / "link-to-nothing",
         "cannot write " + dir / "link-to-nothing: it is a symbolic link to " + dir / "nowhere, which does not exist"},
    };
    // A device of its own, the same as /dev/null: the machine's own is never put at risk.
    if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        cases.push_back({dir / "null", "cannot write " + dir / "null: it is a character device, not a regular file"});
    else
        std::cout << "no device case: mknod is not allowed here (" << std::strerror(errno) << ")\n";
    // Were a scan started, it would fail at once: no camera host.
    ScopedEnv host("HALVISTO_CAMERA_HOST", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const Identity before = IdentityOf(c.output);
        const std::string linkBefore = LinkText(c.output);
        const CommandResult result =
            RunCommand({SCANHOST_PATH, PluginPath("Halvisto"), "open", "scan", "--output", c.output, "delete"});
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find("scanhost: " + c.says + "\n"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("opened"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("state:"), std::string::npos) << "a scan started: " << result.output;
        EXPECT_TRUE(IdentityOf(c.output) == before) << "the output was replaced or changed";
        EXPECT_EQ(LinkText(c.output), linkBefore);
        EXPECT_EQ(FilesBeside(c.output), std::vector<std::string>()) << "a temporary file was left behind";
    }
}

// Ferrolin without a stage scanning 5 mm at 10 mm/s (1000 lines of 256 pixels, 768 kB), from a
// settings folder of its own; the output goes wherever the test says.
class FerrolinWithoutStage {
public:
    FerrolinWithoutStage() : m_environment(m_folder.path())
    {
        WriteSettingsFile(m_folder / "programdata", "ferrolinset.xml",
                          {{"stoppos", "55"}, {"vmotion", "10"}, {"linespersec", "2000"}});
    }
    std::vector<std::string> Command(const std::string& output) const
    {
        return {SCANHOST_PATH, PluginPath("Ferrolin"), "open", "scan", "--output", output, "delete"};
    }

private:
    TempDir m_folder;
    FerrolinEnvironment m_environment;
};

mode_t CurrentUmask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The image replaces only what the user named: a link planted under the name the partial file once
// had is never followed; an existing file keeps its permission bits (and its owner, where root runs
// the scan); an output that is a link to a file stays that link, and the file it leads to is replaced.
TEST(ScanhostOutput, ImageReplacesOnlyTheNamedFileAndKeepsItsMode)
{
    FerrolinWithoutStage scanner;
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        // Makes what is at the output before the scan; returns the file that must hold the image.
        std::function<std::string(const TempDir&)> prepare;
        mode_t mode;  // of the image's file afterwards; 0: a new file's
        std::vector<std::string> beside;  // what the folder holds beside scan.tiff afterwards
    };
    const Case cases[] = {
        {"link planted as scan.tiff.part",
         [](const TempDir& dir) {
             WriteFile(dir / "victim", "not to be touched");
             EXPECT_EQ(symlink((dir / "victim").c_str(), (dir / "scan.tiff.part").c_str()), 0);
             return dir / "scan.tiff";
         },
         0, {"scan.tiff.part"}},
        {"existing 0600 file",
         [root](const TempDir& dir) {
             WriteFile(dir / "scan.tiff", "an older scan");
             EXPECT_EQ(chmod((dir / "scan.tiff").c_str(), 0600), 0);
             if (root) {
                 EXPECT_EQ(chown((dir / "scan.tiff").c_str(), 1, 1), 0);
             }
             return dir / "scan.tiff";
         },
         0600, {}},
        {"link to a 0640 file",
         [root](const TempDir& dir) {
             EXPECT_EQ(mkdir((dir / "images").c_str(), 0755), 0);
             WriteFile(dir / "images/real.tiff", "an older scan");
             EXPECT_EQ(chmod((dir / "images/real.tiff").c_str(), 0640), 0);
             if (root) {
                 EXPECT_EQ(chown((dir / "images/real.tiff").c_str(), 1, 1), 0);
             }
             EXPECT_EQ(symlink("images/real.tiff", (dir / "scan.tiff").c_str()), 0);
             return dir / "images/real.tiff";
         },
         0640, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string image = c.prepare(dir);
        const std::string output = dir / "scan.tiff";
        const std::string linkBefore = LinkText(output);
        const CommandResult result = RunCommand(scanner.Command(output));
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("image written to " + output + "\n"), std::string::npos) << result.output;
        EXPECT_EQ(LinkText(output), linkBefore) << "the output's link was replaced";
        const TiffFile tiff = OpenTiff(image);
        ASSERT_TRUE(tiff) << image << " holds no image";
        EXPECT_EQ(ReadTiffLayout(tiff.get()).width, 256u);
        struct stat written;
        ASSERT_EQ(stat(image.c_str(), &written), 0);
        EXPECT_EQ(written.st_mode & 07777, c.mode ? c.mode : (0666 & ~CurrentUmask()));
        if (root && c.mode) {
            EXPECT_EQ(written.st_uid, 1u);
            EXPECT_EQ(written.st_gid, 1u);
        }
        EXPECT_EQ(FilesBeside(output), c.beside) << "a temporary file was left behind";
        if (image != output) {
            EXPECT_EQ(FilesBeside(image), std::vector<std::string>()) << "a temporary file was left behind";
        }
        if (access((dir / "victim").c_str(), F_OK) == 0) {
            EXPECT_TRUE(ReadFile(dir / "victim") == "not to be touched") << "the link's target was written";
            EXPECT_EQ(LinkText(dir / "scan.tiff.part"), dir / "victim");
        }
    }
}

// A disk that fills while the image is written: the scan ends with the reason, and no temporary file
// is left. The disk is a small tmpfs in a private mount namespace, which needs root.
TEST(ScanhostOutput, FullDiskSaysWhy)
{
    TempDir dir;
    const std::string disk = dir / "disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    // The image is 256 x 1000 x 3 bytes, 768 kB; the disk holds 256 kB.
    const std::string mountAndRun =
        "mount -t tmpfs -o size=256k scanhost-test \"$0\" || exit 99; \"$@\"; status=$?; "
        "echo \"left on the disk: [$(ls -A \"$0\")]\"; exit $status";
    const CommandResult probe = RunCommand({"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                            mountAndRun, disk, "true"});
    if (probe.status != 0)
        GTEST_SKIP() << "no tmpfs in a private mount namespace here (needs root): " << probe.output;

    FerrolinWithoutStage scanner;
    std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", mountAndRun, disk};
    const std::vector<std::string> command = scanner.Command(disk + "/scan.tiff");
    argv.insert(argv.end(), command.begin(), command.end());
    const CommandResult result = RunCommand(argv);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("cannot write " + disk + "/scan.tiff: No space left on device\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("image written"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("left on the disk: []"), std::string::npos) << result.output;
}

}  // namespace
