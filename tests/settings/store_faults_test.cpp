// The settings store's save under failure: the old file survives a write that breaks off.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "GenericException.h"
#include "debug_output.h"
#include "settings_file_kinds.h"
#include "settings_test_util.h"
#include "unprivileged_user.h"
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

// Saves `file` in a child process, after loading it and running `prepare` there (which may limit the
// child and fill the store). 0: the save reported the failure with its text and `reason`; 1: it
// claimed success; 2: anything else; -1: the child did not exit normally.
int SaveInChild(const std::string& file, const std::function<void(CXMLConfiguration&)>& prepare,
                const std::string& reason)
{
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        int code = 2;
        try {
            CXMLConfiguration config;
            config.Load(file);
            prepare(config);
            try {
                config.Save(file);
                code = 1;
            } catch (const CGenericException& error) {
                code = IsSourceError(error.what(), "Unable to write configuration to " + file + " (" + reason + ")",
                                     "xmlconfiguration")
                           ? 0
                           : 2;
            }
            config.Load("");  // the destructor's save would fail the same way; keep it out
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace

// A full disk (here: a file size limit) breaks the write off midway. The save must report it and
// leave the settings the user had, rather than a truncated file that loads as defaults.
TEST(XmlStoreSaveFaults, WriteFailingMidwayLeavesOldFileIntact)
{
    TempDir dir;
    const std::string file = dir / "settings.xml";
    WriteFile(file, kOld);

    const int result = SaveInChild(file, [](CXMLConfiguration& config) {
        std::signal(SIGXFSZ, SIG_IGN);
        for (int i = 0; i < 200; ++i) {
            config.SetValue("key" + std::to_string(i), std::string(40, 'x'));
        }
        const rlimit limit = {512, 512};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }, std::string("writing it failed (") + std::strerror(EFBIG) + ")");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(file), kOld);
    EXPECT_EQ(EntriesIn(dir.path()), 1) << "a temporary file was left behind";
}

// A settings file kept elsewhere through a link (one link or a chain, absolute or relative, or a
// link to a file not written yet): the link stays, and the file it ends at holds the new settings.
TEST(XmlStoreSaveFaults, SaveReplacesTheFileALinkEndsAt)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links;  // link name in "settings", its text
        bool targetExists;
    };
    const Case cases[] = {
        {"absolute link", {{"settings.xml", "@/real/settings.xml"}}, true},
        {"relative link", {{"settings.xml", "../real/settings.xml"}}, true},
        {"chain of links", {{"settings.xml", "middle.xml"}, {"middle.xml", "../real/settings.xml"}}, true},
        {"link to a file not yet written", {{"settings.xml", "../real/settings.xml"}}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        ASSERT_EQ(::mkdir((dir / "settings").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
        const std::string target = dir / "real/settings.xml";
        if (k.targetExists) {
            WriteFile(target, kOld);
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        }
        for (const auto& link : k.links) {
            const std::string text = link.second[0] == '@' ? dir.path() + (link.second + 1) : link.second;
            ASSERT_EQ(::symlink(text.c_str(), (dir / "settings/" + link.first).c_str()), 0);
        }
        const std::string file = dir / "settings/settings.xml";
        {
            CXMLConfiguration config;
            config.Load(file);
            config.SetValue("k", "v");
        }
        struct stat info;
        ASSERT_EQ(::lstat(file.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced by a file";
        const std::string saved = ReadFile(target);
        EXPECT_NE(saved.find("<parameter name=\"k\" value=\"v\"/>"), std::string::npos) << saved;
        EXPECT_EQ(saved.find("startpos") != std::string::npos, k.targetExists) << saved;
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        if (k.targetExists) {
            EXPECT_EQ(info.st_mode & 07777, 0640u);
        }
        EXPECT_EQ(EntriesIn(dir / "real"), 1) << "a temporary file was left behind";
        EXPECT_EQ(EntriesIn(dir / "settings"), static_cast<int>(k.links.size()));
    }
}

namespace {

// What one store said on the debugger output, loading `file` and then saving it at its destruction
// with a value changed, in a child process (as the unprivileged user when asked).
struct StoreRun {
    bool ran = false;
    std::vector<std::string> messages;
};
StoreRun LoadAndSaveInChild(const std::string& file, const UnprivilegedUser* user)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child < 0)
        return {};
    if (child == 0) {
        ::close(channel[0]);
        if (user && !BecomeUnprivilegedUser(*user))
            ::_exit(3);
        std::string said;
        {
            debugoutput::Capture capture;
            {
                CXMLConfiguration config;
                config.Load(file);
                config.SetValue("startpos", "12");
            }
            for (const std::string& message : capture.Messages())
                said += message + '\n';
        }
        const bool sent = ::write(channel[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(sent ? 0 : 2);
    }
    ::close(channel[1]);
    std::string said;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, static_cast<size_t>(got));
    ::close(channel[0]);
    int status = 0;
    StoreRun run;
    run.ran = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    for (size_t begin = 0; begin < said.size();) {
        const size_t end = said.find('\n', begin);
        run.messages.push_back(said.substr(begin, end - begin));
        begin = end + 1;
    }
    return run;
}

}  // namespace

// A settings file that is there but cannot be read is named with the reason when it is loaded, and
// the save leaves it as it is and says so: the defaults that the store then holds must not replace
// the user's settings. A file that loads but must not be written (read-only by its permission bits,
// also for root; no write permission; a folder where no file may be made) is left the same way, with
// the reason. Cases that need a user without root's rights run as one.
TEST(XmlStoreSaveFaults, FilesThatCannotBeReadOrReplacedAreNamedAndKept)
{
    std::vector<SettingsFileKind> kinds = SettingsFilesLeftAsTheyAre();
    kinds.push_back({"writable for its owner only", true,
                     [](const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0644), 0); }, "",
                     std::string("it may not be written (") + std::strerror(EACCES) + ")"});
    kinds.push_back({"in a folder where the user may not make a file", true,
                     [](const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0666), 0); }, "",
                     std::string("cannot create a file beside it (") + std::strerror(EACCES) + ")"});
    const UnprivilegedUser user = FindUnprivilegedUser();
    std::vector<std::string> skipped;
    for (const SettingsFileKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        if (kind.unprivileged && !user.available) {
            skipped.push_back(std::string(kind.name) + ": " + user.whyNot);
            continue;
        }
        TempDir dir;
        // Others may look into the folder, but not make anything in it.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string file = dir / "settings.xml";
        WriteFile(file, kOld);
        kind.make(file);
        const FileState before = FileState::Of(file);

        const StoreRun run = LoadAndSaveInChild(file, kind.unprivileged ? &user : nullptr);
        ASSERT_TRUE(run.ran);
        EXPECT_EQ(run.messages, StoreLines(file, kind));
        EXPECT_TRUE(FileState::Of(file) == before) << "the file was replaced or changed";
        EXPECT_EQ(EntriesIn(dir.path()), 1) << "a temporary file was left behind";
    }
    if (!skipped.empty())
        GTEST_SKIP() << ::testing::PrintToString(skipped);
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

// Whether one of the captured debugger messages is `text`.
bool Said(const debugoutput::Capture& capture, const std::string& text)
{
    return capture.Count(text) == 1;
}

// A settings file that does not parse is not the user's settings thrown away: its values are not
// used (defaults apply), but the save keeps it byte for byte beside itself before writing over it,
// under a name no earlier kept file has, and says where on the debugger output. A file with nothing
// in it keeps nothing.
TEST(XmlStoreSaveFaults, MalformedFileIsKeptBesideItselfBeforeTheSave)
{
    TempDir dir;
    const std::string file = dir / "ferrolinset.xml";
    struct Case {
        const char* name;
        std::string text;
        const char* keptAs;  // null: nothing kept
    };
    const Case cases[] = {
        {"a missing quote", "<?xml version=\"1.0\"?>\n<Configuration>\n    <parameter name=\"stoppos value=\"55\"/>\n"
                            "    <parameter name=\"startpos\" value=\"77\"/>\n</Configuration>\n",
         "ferrolinset.xml.unreadable"},
        {"a file cut off", kOld.substr(0, kOld.size() - 20), "ferrolinset.xml.unreadable.1"},
        {"white space only", " \n\t\n", nullptr},
        {"bytes that are no XML", std::string("\x01\x02<<\xff\0 &amp", 12), "ferrolinset.xml.unreadable.2"},
    };
    std::vector<std::pair<std::string, std::string>> kept;  // every file kept so far, with its bytes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, c.text);
        debugoutput::Capture capture;
        {
            CXMLConfiguration config;
            config.Load(file);
            EXPECT_EQ(config.GetValue("startpos", "default"), "default") << "a value of a file that does not parse";
            EXPECT_EQ(c.keptAs != nullptr,
                      capture.Messages().size() == 1 &&
                          capture.Messages()[0].find("settings file " + file + " does not parse (") == 0)
                << ::testing::PrintToString(capture.Messages());
            config.SetValue("startpos", "12");
        }  // the destructor's save
        if (c.keptAs) {
            kept.emplace_back(dir / c.keptAs, c.text);
            EXPECT_TRUE(Said(capture, "settings file " + file + " did not parse: kept as " + kept.back().first))
                << ::testing::PrintToString(capture.Messages());
        }
        for (const auto& earlier : kept)
            EXPECT_EQ(ReadFile(earlier.first), earlier.second) << earlier.first;
        EXPECT_EQ(ReadFile(file), "<?xml version=\"1.0\"?>\n<Configuration>\n"
                                  "    <parameter name=\"startpos\" value=\"12\"/>\n</Configuration>\n");
        EXPECT_EQ(EntriesIn(dir.path()), 1 + static_cast<int>(kept.size()));
    }
}
