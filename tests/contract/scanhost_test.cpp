// The scanhost harness: info output, error reporting, load failures.
#include <gtest/gtest.h>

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

}  // namespace
