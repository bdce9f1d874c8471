// Each plug-in file exports exactly the one creation function and nothing else.
#include <gtest/gtest.h>

#include <sstream>

#include "subprocess.h"
#include "test_paths.h"

namespace {

// Lists the dynamic symbols that each plug-in file defines by running nm on it, and passes only if
// a single one is left and it bears the expected name. The test body runs once per plug-in name.
class Exports : public ::testing::TestWithParam<const char*> {};

TEST_P(Exports, OnlyTheCreationFunction)
{
    const CommandResult result = RunCommand({"nm", "-D", "--defined-only", PluginPath(GetParam())});
    ASSERT_EQ(result.status, 0) << result.output;
    std::istringstream lines(result.output);
    std::string line;
    std::vector<std::string> symbols;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        // Takes the last field of a line such as "0000000000001139 T name", giving "name"; the
        // address and type are dropped.
        symbols.push_back(line.substr(line.rfind(' ') + 1));
    }
    ASSERT_EQ(symbols.size(), 1u) << result.output;
    EXPECT_EQ(symbols[0], "c99d51d064bd24b6092805d46c23e0158");
}

INSTANTIATE_TEST_SUITE_P(AllPlugins, Exports,
                         ::testing::Values("Ferrolin", "Gemmaris", "Corvelle", "Plenart", "Halvisto", "Lintaro"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return info.param; });

}  // namespace
