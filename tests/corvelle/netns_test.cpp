// scripts/netns.sh: a namespace that cannot be made is a SKIP, and under CI a failure.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "subprocess.h"
#include "test_paths.h"

namespace {

TEST(PrivateNetwork, MissingNamespaceSkipsOutsideCiAndFailsInCi)
{
    struct Case {
        const char* ci;
        int status;
        const char* word;
    };
    // With no unshare or ip on the PATH the namespace cannot be made.
    for (const Case& c : {Case{"false", 77, "SKIP: "}, Case{"true", 1, "FAIL: "}}) {
        SCOPED_TRACE(c.ci);
        const CommandResult result = RunCommand({"/usr/bin/env", "-i", "PATH=/nonexistent", std::string("CI=") + c.ci,
                                                 "/bin/bash", SourcePath("scripts/netns.sh"), "--", "/bin/true"});
        EXPECT_EQ(c.status, result.status) << result.output;
        EXPECT_EQ(0u, result.output.rfind(c.word, 0)) << result.output;
    }
}

TEST(PrivateNetwork, RunsTheCommandWithOnlyLoopbackAndItsExitStatus)
{
    const CommandResult probe = RunCommand({"unshare", "--net", "--mount", "--uts", "--pid", "--fork", "--mount-proc", "true"});
    if (probe.status != 0) {
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
            FAIL() << "no namespaces under CI: " << probe.output;
        GTEST_SKIP() << "no namespaces here: " << probe.output;
    }
    const CommandResult result =
        RunCommand({SourcePath("scripts/netns.sh"), "--lo", "127.0.0.2", "--", "/bin/sh", "-c",
                    "ip -o -4 addr show; echo netns=$SCANNER_PRIVATE_NETNS; getent hosts $(hostname); exit 3"});
    EXPECT_EQ(3, result.status) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("inet 127.0.0.1/8")) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("inet 127.0.0.2/8")) << result.output;
    EXPECT_EQ(std::string::npos, result.output.find(": eth")) << "no interface of the machine inside";
    EXPECT_NE(std::string::npos, result.output.find("netns=1")) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("127.0.1.1")) << "the hosts file of the run's own";
    // --here is refused outside a namespace, so nothing is ever added to the machine's own network.
    EXPECT_EQ(2, RunCommand({"/usr/bin/env", "-u", "SCANNER_PRIVATE_NETNS", SourcePath("scripts/netns.sh"), "--here",
                             "--lo", "127.0.0.99"})
                     .status);
}

}  // namespace
