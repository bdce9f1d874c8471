// The addresses of the machine's network interfaces that are up, as the kernel lists them.
#pragma once

#include <string>
#include <vector>

// Stands in for asking the system for the host's own addresses: resolving the host's name finds
// only what the hosts file says (on Debian 127.0.1.1, on no interface at all), while the interface
// list holds every address a datagram can leave from. Any thread: reads the kernel's list only.
namespace interfaces {

struct InterfaceAddress {
    std::string interfaceName;  // "lo", "eth0", ...
    int family;                 // AF_INET or AF_INET6
    std::string address;        // dotted decimal for IPv4, the usual text form for IPv6
};

// IPv4 and IPv6 addresses of the interfaces that are up, in the kernel's order (an interface's
// primary address before its secondary ones). Throws boost::system::system_error when the list
// cannot be read.
std::vector<InterfaceAddress> ListUpInterfaceAddresses();

}  // namespace interfaces
