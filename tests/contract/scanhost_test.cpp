// The scanhost harness: info output, error reporting, load failures, the command line checked whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanner_session.h"
#include "subprocess.h"
#include "test_paths.h"

namespace {

TEST(Scanhost, InfoPrintsTheFixedSlots)
{
    const CommandResult result = RunCommand({SCANHOST_PATH, PluginPath("Lintaro"), "info"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("version: 1\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("description: place holder\n"), std::string::npos);
    EXPECT_NE(result.output.find("empty text: \"\"\n"), std::string::npos);
    EXPECT_NE(result.output.find("zero: 0\n"), std::string::npos);
    EXPECT_NE(result.output.find("state: 7 (created)\n"), std::string::npos);
}

TEST(Scanhost, PluginExceptionPrintedWithTypeAndStopsTheRun)
{
    const CommandResult result =
        RunCommand({SCANHOST_PATH, PluginPath("Ferrolin"), "start", "info"});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("IScannerBase::Exception: Scanner is busy!\nfile: Ferrolin, line: "),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("version: 1"), std::string::npos) << "commands after the failure ran";
}

TEST(Scanhost, MissingPluginNamesTheFile)
{
    const CommandResult result = RunCommand({SCANHOST_PATH, "/nonexistent/Nothing.scanner", "info"});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("/nonexistent/Nothing.scanner"), std::string::npos) << result.output;
}

TEST(Scanhost, LibraryWithoutTheExportIsRefused)
{
    // liblattice is a loadable library that is not a plug-in.
    const CommandResult result =
        RunCommand({SCANHOST_PATH, std::string(SCANNER_BINARY_DIR) + "/lib/liblattice.so", "info"});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("lacks the export"), std::string::npos) << result.output;
}

TEST(Scanhost, DeleteThenCommandIsAnError)
{
    const CommandResult result = RunCommand({SCANHOST_PATH, PluginPath("Plenart"), "delete", "state"});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("deleted"), std::string::npos) << result.output;
}

// Every command is checked before the plug-in is loaded: an unknown word anywhere, or no command at
// all, prints the usage and runs nothing (an open here would fail loudly without PROGRAMDATA).
TEST(Scanhost, CommandLineIsCheckedWholeBeforeAnythingRuns)
{
    struct Case {
        std::vector<std::string> commands;
        const char* says;
    };
    const Case cases[] = {
        {{"open", "frobnicate"}, "scanhost: unknown command 'frobnicate'\n"},
        {{"info", "open", "scan", "Scan"}, "scanhost: unknown command 'Scan'\n"},
        {{}, ""},
    };
    ScopedEnv programData("PROGRAMDATA", nullptr);
    for (const Case& c : cases) {
        std::vector<std::string> argv = {SCANHOST_PATH, PluginPath("Ferrolin")};
        argv.insert(argv.end(), c.commands.begin(), c.commands.end());
        SCOPED_TRACE(c.commands.empty() ? std::string("no command") : c.commands.back());
        const CommandResult result = RunCommand(argv);
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("usage: scanhost PLUGIN"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("version: 1"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("PROGRAMDATA"), std::string::npos) << "the scanner was opened";
        EXPECT_EQ(result.output.find("opened"), std::string::npos) << result.output;
    }
}

// The plug-in argument names a file, also without a slash; the library search path is never asked.
TEST(Scanhost, PluginArgumentWithoutASlashIsAFileInTheCurrentFolder)
{
    TempDir elsewhere;
    struct Case {
        std::string folder;
        const char* plugin;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {SCANNER_PLUGIN_DIR, "Lintaro.scanner", 0, "description: place holder\n"},
        // Known to the search path, absent here: not loaded from the search path.
        {elsewhere.path(), "libc.so.6", 1, "cannot load plug-in libc.so.6: ./libc.so.6: cannot open shared object file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        const CommandResult result = RunCommand({SCANHOST_PATH, c.plugin, "info"}, 60, c.folder);
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    }
}

// A settings value that cannot be read fails the Open with the contract's exception, naming the file,
// the key and the value, so that the user knows what to mend.
TEST(Scanhost, UnreadableSettingsValueNamesTheFileTheKeyAndTheValue)
{
    struct Case {
        const char* plugin;
        const char* file;
        const char* key;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"Ferrolin", "ferrolinset.xml", "stoppos", "55 mm", "a number"},
        {"Ferrolin", "ferrolinset.xml", "sync_threshold", "128.5", "a whole number"},
        {"Gemmaris", "gemmarisset.xml", "microsteps", "8.0", "a whole number"},
        {"Gemmaris", "gemmarisset.xml", "motorpresent", "true", "0 or 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        TempDir dir;
        ScopedEnv programData("PROGRAMDATA", dir.path().c_str());
        ScopedEnv serialDir("SCANNER_SERIAL_DIR", dir.path().c_str());  // no ports
        ScopedEnv driveC("SCANNER_DRIVE_C", dir.path().c_str());
        WriteSettingsFile(dir.path(), c.file, {{c.key, c.value}});
        const CommandResult result = RunCommand({SCANHOST_PATH, PluginPath(c.plugin), "open", "info"});
        EXPECT_EQ(result.status, 1) << result.output;
        const std::string expected = std::string("IScannerBase::Exception: settings file ") + dir.path() +
                                     "/Kelmaris/Torvanel/" + c.file + ": \"" + c.key + "\" is \"" + c.value +
                                     "\", not " + c.expected + "\n";
        EXPECT_NE(result.output.find(expected), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("version: 1"), std::string::npos) << "commands after the failure ran";
    }
}

}  // namespace
