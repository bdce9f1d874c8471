// Name resolution inside a private network namespace, with a name server that never answers.
#include "silent_name_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "private_network.h"
#include "subprocess.h"

namespace {

[[noreturn]] void ThrowErrno(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A bound UDP socket that is never read: queries reach it and get neither an answer nor an ICMP
// refusal, as with a name server that has gone silent.
int BindSilently(const char* address)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        ThrowErrno("socket");
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(53);
    inet_pton(AF_INET, address, &in.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        ThrowErrno(std::string("binding ") + address + ":53");
    }
    return fd;
}

// The machine's nsswitch.conf with its hosts line replaced: files, then DNS, nothing else.
std::string NameServiceSwitch()
{
    std::ifstream in("/etc/nsswitch.conf");
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("hosts:", 0) != 0)
            out << line << '\n';
    out << "hosts: files dns\n";
    return out.str();
}

}  // namespace

SilentNameServer::SilentNameServer(const std::string& hosts, const std::string& resolverOptions)
{
    // Never touch the machine's own network or /etc.
    if (!InPrivateNetwork())
        throw std::logic_error("a silent name server is set up only inside a private network namespace");
    const CommandResult added = RunCommand({SourcePath("scripts/netns.sh"), "--here", "--lo", kSilentNameServer});
    if (added.status != 0)
        throw std::runtime_error("cannot add " + std::string(kSilentNameServer) + " to lo: " + added.output);
    m_socket = BindSilently(kSilentNameServer);
    try {
        MountOver("/etc/hosts", hosts);
        MountOver("/etc/resolv.conf", std::string("nameserver ") + kSilentNameServer + "\noptions " +
                                          resolverOptions + "\n");
        MountOver("/etc/nsswitch.conf", NameServiceSwitch());
    } catch (...) {
        Release();
        throw;
    }
}

SilentNameServer::~SilentNameServer()
{
    Release();
}

void SilentNameServer::Release()
{
    for (auto target = m_mounted.rbegin(); target != m_mounted.rend(); ++target)
        umount2(target->c_str(), MNT_DETACH);
    m_mounted.clear();
    if (m_socket >= 0)
        close(m_socket);
    m_socket = -1;
}

void SilentNameServer::ReplaceHosts(const std::string& hosts)
{
    // Written in place (truncated, same file): the mount shows the file it was made with, not a new
    // one of the same name.
    WriteFile(m_dir / "hosts", hosts);
}

void SilentNameServer::MountOver(const std::string& target, const std::string& text)
{
    const std::string source = m_dir / target.substr(target.rfind('/') + 1);
    WriteFile(source, text);
    // The hosts file that netns.sh mounted is unlinked behind its mount, and nothing can be mounted
    // over a file that is gone: that mount goes first.
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0 &&
        (errno != ENOENT || umount2(target.c_str(), MNT_DETACH) != 0 ||
         mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0))
        ThrowErrno("mounting over " + target);
    m_mounted.push_back(target);
}
