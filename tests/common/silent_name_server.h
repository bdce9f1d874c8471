// Name resolution inside a private network namespace: a name server that never answers, and the
// test's own /etc/hosts, /etc/resolv.conf and /etc/nsswitch.conf.
#pragma once

#include <string>
#include <vector>

#include "test_paths.h"

// The silent name server's address. A loopback address other than 127.0.0.1 also counts as a
// configured IPv4 address for the resolver, so that names resolve to IPv4 at all.
const char* const kSilentNameServer = "127.0.53.1";

// For the life of the object: kSilentNameServer on lo, a UDP socket there that reads nothing, and the
// three files mounted over their places in /etc (unmounted at the end). Only inside the namespace of
// scripts/netns.sh, which keeps all of it from the rest of the machine; throws elsewhere or on failure.
// One thread (the test's).
class SilentNameServer {
public:
    // hosts: the lines of /etc/hosts. resolverOptions: the "options" of /etc/resolv.conf, which set
    // how long the resolver waits for the silent server.
    SilentNameServer(const std::string& hosts, const std::string& resolverOptions);
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    // Gives /etc/hosts new lines from now on (a name that was there and is gone now goes to the
    // silent server).
    void ReplaceHosts(const std::string& hosts);

private:
    void MountOver(const std::string& target, const std::string& text);
    void Release();

    TempDir m_dir;
    int m_socket = -1;
    std::vector<std::string> m_mounted;
};
