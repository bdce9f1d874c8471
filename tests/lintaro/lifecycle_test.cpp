// The property grid's set-up in host processes that link the window system but not the grid, as the
// scanning application does: first what the grid library does when it arrives in a running host,
// then that Lintaro, opened or not, opened many times, unloaded, leaves a host that ends cleanly.
// Under the sanitizer build the hosts are sanitized too, so a leak or a fault at exit fails here.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "subprocess.h"
#include "test_paths.h"

namespace {

CommandResult RunHost(const std::vector<std::string>& commands)
{
    std::vector<std::string> argv = {GRID_HOST_PATH, PluginPath("Lintaro"), GRID_PROBE_PATH};
    argv.insert(argv.end(), commands.begin(), commands.end());
    return RunCommand(argv, 120);
}

bool EndedCleanly(const CommandResult& result)
{
    return result.status == 0 && result.output.find("host: done") != std::string::npos;
}

// The values that a command printed as "host: <what> <values>", in order.
std::vector<std::string> Printed(const CommandResult& result, const std::string& what)
{
    std::vector<std::string> values;
    std::istringstream lines(result.output);
    const std::string prefix = "host: " + what + " ";
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0)
            values.push_back(line.substr(prefix.size()));
    return values;
}

struct Modules {
    int toolkit;
    int grid;
    std::string last;
};

std::vector<Modules> PrintedModules(const CommandResult& result)
{
    std::vector<Modules> all;
    for (const std::string& text : Printed(result, "modules")) {
        std::istringstream fields(text);
        Modules modules{};
        fields >> modules.toolkit >> modules.grid >> modules.last;
        all.push_back(modules);
    }
    return all;
}

// What the library does on its own, through a module that uses it without any guard.

TEST(PropertyGridLibrary, AGridBuiltBeforeTheSetUpCrashes)
{
    const CommandResult result = RunHost({"start", "probe-load", "probe-grid", "stop"});
    EXPECT_FALSE(EndedCleanly(result)) << result.output;
    EXPECT_EQ(result.output.find("host: probe-grid done"), std::string::npos);
}

TEST(PropertyGridLibrary, EachSetUpRegistersAnotherModuleAndDropsTheToolkitsOwn)
{
    const CommandResult result =
        RunHost({"start", "probe-load", "modules", "probe-setup", "modules", "probe-setup", "modules", "stop"});
    const std::vector<Modules> modules = PrintedModules(result);
    ASSERT_EQ(modules.size(), 3u) << result.output;
    EXPECT_GT(modules[0].toolkit, 0);
    EXPECT_EQ(modules[0].grid, 0);
    EXPECT_EQ(modules[1].toolkit, 0);
    EXPECT_EQ(modules[1].grid, 1);
    EXPECT_EQ(modules[2].grid, 1);
    EXPECT_NE(modules[2].last, modules[1].last);
}

TEST(PropertyGridLibrary, UnloadingItAfterTheSetUpCrashesWhenTheToolkitEnds)
{
    const CommandResult result =
        RunHost({"start", "probe-load", "probe-setup", "probe-grid", "probe-unload", "stop"});
    EXPECT_NE(result.output.find("host: probe-unload done"), std::string::npos) << result.output;
    EXPECT_FALSE(EndedCleanly(result)) << result.output;
}

// Lintaro in the same hosts.

struct HostCase {
    const char* name;
    std::vector<std::string> commands;
};

void PrintTo(const HostCase& c, std::ostream* out)
{
    *out << c.name;
}

class LintaroInAHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(LintaroInAHost, ShowsTheDialogAndEndsCleanly)
{
    const CommandResult result = RunHost(GetParam().commands);
    EXPECT_TRUE(EndedCleanly(result)) << result.output;
    const std::vector<std::string> dialog = {"shown, parent none", "returned true", "done"};
    EXPECT_EQ(Printed(result, "dialog"), dialog) << result.output;
}

const HostCase kHosts[] = {
    {"DialogBeforeAnyOpen", {"start", "load", "dialog", "unload", "stop"}},
    {"OpenSeveralTimes", {"start", "load", "open", "open", "open", "dialog", "unload", "stop"}},
    {"UnloadedAfterOpen", {"start", "load", "open", "dialog", "unload", "stop"}},
    {"OpenBeforeTheToolkitStarts", {"load", "open", "start", "dialog", "unload", "stop"}},
    {"LoadedBeforeTheToolkitStarts", {"load", "start", "open", "dialog", "unload", "stop"}},
};

INSTANTIATE_TEST_SUITE_P(Hosts, LintaroInAHost, ::testing::ValuesIn(kHosts),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return info.param.name; });

// The grid is set up once, by the first Open, and the toolkit keeps its own modules beside it.
TEST(LintaroInAHost, OpenSetsTheGridUpOnceAndKeepsTheToolkitsModules)
{
    const CommandResult result = RunHost({"start", "load", "modules", "globals", "open", "modules", "globals", "open",
                                          "open", "modules", "globals", "unload", "stop"});
    EXPECT_TRUE(EndedCleanly(result)) << result.output;
    const std::vector<Modules> modules = PrintedModules(result);
    const std::vector<std::string> globals = Printed(result, "globals");
    ASSERT_EQ(modules.size(), 3u) << result.output;
    ASSERT_EQ(globals.size(), 3u) << result.output;
    EXPECT_EQ(modules[0].grid, 0);
    EXPECT_EQ(globals[0], "(nil)");
    for (int i : {1, 2}) {
        EXPECT_EQ(modules[i].toolkit, modules[0].toolkit);
        EXPECT_EQ(modules[i].grid, 1);
        EXPECT_EQ(modules[i].last, modules[1].last);
        EXPECT_EQ(globals[i], globals[1]);
    }
    EXPECT_NE(globals[1], "(nil)");
}

// Before the toolkit starts, Open leaves the set-up to the toolkit's own start.
TEST(LintaroInAHost, OpenBeforeTheToolkitStartsLeavesTheSetUpToIt)
{
    const CommandResult result =
        RunHost({"load", "open", "modules", "globals", "start", "modules", "open", "modules", "stop"});
    EXPECT_TRUE(EndedCleanly(result)) << result.output;
    const std::vector<Modules> modules = PrintedModules(result);
    ASSERT_EQ(modules.size(), 3u) << result.output;
    EXPECT_EQ(modules[0].grid, 0);
    EXPECT_EQ(Printed(result, "globals"), std::vector<std::string>{"(nil)"});
    EXPECT_EQ(modules[1].grid, 1);
    EXPECT_EQ(modules[2].toolkit, modules[1].toolkit);
    EXPECT_EQ(modules[2].last, modules[1].last);
}

}  // namespace
