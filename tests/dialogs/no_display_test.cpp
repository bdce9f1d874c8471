// The test programs that build windows, run without a display (ctest run directly on a machine without
// one): every test is skipped before any window-system call and the program ends cleanly; a display
// that is named but cannot be reached is a failure, still without a crash.
#include <gtest/gtest.h>

#include <string>

#include "subprocess.h"
#include "test_paths.h"

namespace {

std::string TestProgram(const std::string& name)
{
    return std::string(SCANNER_BINARY_DIR) + "/bin/" + name;
}

TEST(WithoutADisplay, WindowTestProgramsSkipEveryTestAndEndCleanly)
{
    for (const char* program : {"dialog_tests", "lintaro_tests", "halvisto_tests", "gemmaris_dialog_tests",
                                "corvelle_dialog_tests", "motor_progress_tests"}) {
        SCOPED_TRACE(program);
        const CommandResult result = RunCommand({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", TestProgram(program)});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("no display (DISPLAY is not set)"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("[  PASSED  ] 0 tests.\n"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("[  SKIPPED ] "), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("Gtk-"), std::string::npos) << result.output;
    }
}

TEST(WithoutADisplay, UnreachableDisplayFailsWithoutACrash)
{
    const CommandResult result =
        RunCommand({"env", "-u", "WAYLAND_DISPLAY", "DISPLAY=:4242", TestProgram("corvelle_dialog_tests")});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("cannot start the window system on display :4242"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("Gtk-ERROR"), std::string::npos) << result.output;
}

}  // namespace
