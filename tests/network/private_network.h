// A private network for the tests that run under in_private_network.sh: loopback up, a name server
// that never answers, and /etc/hosts, /etc/resolv.conf and /etc/nsswitch.conf of the test's own.
#pragma once

#include <string>
#include <vector>

#include "test_paths.h"

// Empty when this process runs in network and mount namespaces other than those that
// in_private_network.sh started in; otherwise why it does not.
std::string WhyNoPrivateNetwork();

// Skips the test outside a private network, or fails it in CI (CI=true), where one must exist.
#define REQUIRE_PRIVATE_NETWORK()                                           \
    do {                                                                    \
        const std::string why = WhyNoPrivateNetwork();                      \
        if (!why.empty()) {                                                 \
            if (RunningInCi())                                              \
                FAIL() << "no private network namespace in CI: " << why;   \
            GTEST_SKIP() << "no private network namespace: " << why;        \
        }                                                                   \
    } while (false)

bool RunningInCi();

// The address of the silent name server; loopback addresses other than 127.0.0.1 also count as a
// configured IPv4 address for the resolver, so names resolve to IPv4 at all.
const char* const kSilentNameServer = "127.0.53.1";

// Sets the namespace up for the life of the object: loopback up with kSilentNameServer on it, a UDP
// socket there that reads nothing, and the three files mounted over their /etc places (unmounted
// again at the end). Only inside a private network (see WhyNoPrivateNetwork); throws on failure.
class PrivateNetwork {
public:
    // hosts: the lines of /etc/hosts. resolverOptions: the "options" line of /etc/resolv.conf, which
    // sets how long the resolver waits for the silent server.
    PrivateNetwork(const std::string& hosts, const std::string& resolverOptions);
    ~PrivateNetwork();
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

private:
    void MountOver(const std::string& target, const std::string& text);
    void Release();

    TempDir m_dir;
    int m_nameServer = -1;
    std::vector<std::string> m_mounted;
};
