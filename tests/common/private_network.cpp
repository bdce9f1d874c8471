// Re-running a test program through scripts/netns.sh.
#include "private_network.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_paths.h"

bool InPrivateNetwork()
{
    const char* inside = std::getenv("SCANNER_PRIVATE_NETNS");
    return inside && std::strcmp(inside, "1") == 0;
}

namespace {

void RunThroughScript(int argc, char** argv, bool keepHostName)
{
    if (InPrivateNetwork())
        return;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return;  // listing sends nothing, and runs at build time where no namespace is wanted

    // The program's own path: "/proc/self/exe" would name the script once it has been exec'd.
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string script = SourcePath("scripts/netns.sh");
    std::vector<std::string> args{script};
    char hostName[256] = {};
    if (keepHostName && gethostname(hostName, sizeof hostName - 1) == 0) {
        args.push_back("--hostname");
        args.push_back(hostName);
    }
    args.push_back("--");
    args.push_back(length > 0 ? std::string(self, length) : std::string(argv[0]));
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    std::vector<char*> raw;
    for (std::string& arg : args)
        raw.push_back(arg.data());
    raw.push_back(nullptr);
    std::fflush(nullptr);
    execv(script.c_str(), raw.data());
    std::perror(("cannot run " + script).c_str());
    std::_Exit(1);
}

}  // namespace

void RunInPrivateNetwork(int argc, char** argv)
{
    RunThroughScript(argc, argv, false);
}

void RunInPrivateNetworkWithDisplay(int argc, char** argv)
{
    RunThroughScript(argc, argv, true);
}
