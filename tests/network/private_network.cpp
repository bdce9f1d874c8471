// A private network for the tests that run under in_private_network.sh.
#include "private_network.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Gives the link text that names this process's namespace of the kind, in the form
// "net:[4026531840]"; two processes share a namespace exactly when their texts match. Empty when
// the link cannot be read.
std::string NamespaceOf(const char* kind)
{
    char link[128] = {};
    const std::string path = std::string("/proc/self/ns/") + kind;
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
    return length > 0 ? std::string(link, length) : std::string();
}

// Reads errno on entry, so a caller that has to close something first must keep the value across
// the close.
[[noreturn]] void ThrowErrno(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The old ioctls suffice and need no netlink: lo up, then an address under an alias of lo.
void ConfigureLoopback(const char* address)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        ThrowErrno("socket");
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    // The first ioctl fills in the current flags and IFF_UP is added to them, so the interface's
    // other flags stay as they were.
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0 || (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request)) != 0) {
        close(fd);
        ThrowErrno("bringing lo up");
    }
    ifreq alias{};
    std::strcpy(alias.ifr_name, "lo:53");
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, address, &in->sin_addr);
    const bool added = ioctl(fd, SIOCSIFADDR, &alias) == 0;
    // close may overwrite errno, which ThrowErrno still needs below.
    const int error = errno;
    close(fd);
    errno = error;
    if (!added)
        ThrowErrno(std::string("adding ") + address + " to lo");
}

// A bound UDP socket that is never read: queries reach it and get neither an answer nor an ICMP
// refusal, as with a name server that has gone silent.
int SilentNameServer(const char* address)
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
    // rfind from position 0 matches only at the start of a line, so a comment that mentions
    // "hosts:" is kept. Without a readable file the result is the hosts line alone.
    while (std::getline(in, line))
        if (line.rfind("hosts:", 0) != 0)
            out << line << '\n';
    out << "hosts: files dns\n";
    return out.str();
}

}  // namespace

bool RunningInCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

std::string WhyNoPrivateNetwork()
{
    if (const char* why = std::getenv("SCANNER_NO_PRIVATE_NETWORK"))
        return why;
    const char* outerNet = std::getenv("SCANNER_OUTER_NET_NS");
    const char* outerMnt = std::getenv("SCANNER_OUTER_MNT_NS");
    if (!outerNet || !outerMnt)
        return "not started by in_private_network.sh";
    // Both must differ: a new network namespace alone would still let the mounts reach the
    // machine's /etc.
    if (NamespaceOf("net") == outerNet || NamespaceOf("mnt") == outerMnt)
        return "still in the namespaces in_private_network.sh started in";
    return std::string();
}

PrivateNetwork::PrivateNetwork(const std::string& hosts, const std::string& resolverOptions)
{
    // Never touch the machine's own network or /etc.
    const std::string why = WhyNoPrivateNetwork();
    if (!why.empty())
        throw std::logic_error("no private network: " + why);
    // The address has to be on lo before the socket can bind to it.
    ConfigureLoopback(kSilentNameServer);
    m_nameServer = SilentNameServer(kSilentNameServer);
    try {
        MountOver("/etc/hosts", hosts);
        MountOver("/etc/resolv.conf", std::string("nameserver ") + kSilentNameServer + "\noptions " +
                                          resolverOptions + "\n");
        MountOver("/etc/nsswitch.conf", NameServiceSwitch());
    } catch (...) {
        // The destructor does not run when a constructor throws, so the socket and the mounts made
        // so far are undone here.
        Release();
        throw;
    }
}

PrivateNetwork::~PrivateNetwork()
{
    Release();
}

void PrivateNetwork::Release()
{
    // Newest mount first; MNT_DETACH takes a file away even while something holds it open. The
    // emptied list and the -1 make a repeated call harmless.
    for (auto target = m_mounted.rbegin(); target != m_mounted.rend(); ++target)
        umount2(target->c_str(), MNT_DETACH);
    m_mounted.clear();
    if (m_nameServer >= 0)
        close(m_nameServer);
    m_nameServer = -1;
}

void PrivateNetwork::MountOver(const std::string& target, const std::string& text)
{
    // "/etc/hosts" becomes "hosts" in m_dir.
    const std::string source = m_dir / target.substr(target.rfind('/') + 1);
    WriteFile(source, text);
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        ThrowErrno("mounting over " + target);
    // Noted only once mounted, so Release never unmounts a target that this object did not cover.
    m_mounted.push_back(target);
}
