// The settings store's save under failure: the old file survives a write that breaks off.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "GenericException.h"
#include "settings_test_util.h"
#include "xmlconfiguration.h"

namespace {

const std::string kOld = "<?xml version=\"1.0\"?>\n<Configuration>\n"
                         "    <parameter name=\"startpos\" value=\"77\"/>\n</Configuration>\n";

int EntriesIn(const std::string& folder)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

}  // namespace

// A full disk (here: a file size limit) breaks the write off midway. The save must report it and
// leave the settings the user had, rather than a truncated file that loads as defaults.
TEST(XmlStoreSaveFaults, WriteFailingMidwayLeavesOldFileIntact)
{
    TempDir dir;
    const std::string file = dir / "settings.xml";
    WriteFile(file, kOld);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes: 0 the save reported the failure with its text, 1 it claimed success, 2 other.
        int code = 2;
        try {
            std::signal(SIGXFSZ, SIG_IGN);
            CXMLConfiguration config;
            config.Load(file);
            for (int i = 0; i < 200; ++i) {
                config.SetValue("key" + std::to_string(i), std::string(40, 'x'));
            }
            const rlimit limit = {512, 512};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                config.Save(file);
                code = 1;
            } catch (const CGenericException& error) {
                code = HasSourceSuffix(error.what(), "Unable to write configuration to " + file, "xmlconfiguration")
                           ? 0
                           : 2;
            }
            config.Load("");  // the destructor's save would fail the same way; keep it out
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(file), kOld);
    EXPECT_EQ(EntriesIn(dir.path()), 1) << "a temporary file was left behind";
}

// Someone may plant a link under the settings file's name in the shared folder; the save replaces
// the link with the settings file and leaves the link's target alone.
TEST(XmlStoreSaveFaults, SaveDoesNotFollowALinkAtTheFileName)
{
    TempDir dir;
    const std::string victim = dir / "victim.txt";
    const std::string file = dir / "settings.xml";
    WriteFile(victim, "precious\n");
    ASSERT_EQ(::symlink(victim.c_str(), file.c_str()), 0);
    {
        CXMLConfiguration config;
        config.Load(file);
        config.SetValue("k", "v");
    }
    EXPECT_EQ(ReadFile(victim), "precious\n");
    struct stat info;
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_NE(ReadFile(file).find("<parameter name=\"k\" value=\"v\"/>"), std::string::npos);
}

TEST(XmlStoreSaveFaults, ReplacingKeepsTheOldFilesPermissions)
{
    TempDir dir;
    const std::string file = dir / "settings.xml";
    WriteFile(file, kOld);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    {
        CXMLConfiguration config;
        config.Load(file);
    }
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(file), kOld);
    EXPECT_EQ(EntriesIn(dir.path()), 1);
}
