// The interface list through getifaddrs: addresses of interfaces that are up.
#include "interface_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <memory>

#include <boost/system/system_error.hpp>

namespace interfaces {

// Walks the kernel's linked list once and returns one element per address, so an interface with an
// IPv4 and an IPv6 address appears twice.
std::vector<InterfaceAddress> ListUpInterfaceAddresses()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        throw boost::system::system_error(errno, boost::system::system_category(), "getifaddrs");
    // Frees the list on every way out, also when growing the vector throws.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);

    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An entry may have no address at all, so the null check must come before the family is
        // read.
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP))
            continue;
        const int family = entry->ifa_addr->sa_family;
        // Sized for the longest IPv6 text with its terminator, so IPv4 fits too.
        char text[INET6_ADDRSTRLEN] = {};
        if (family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        } else if (family == AF_INET6) {
            // The scope id is not part of this text; for a link-local address only interfaceName
            // tells the link.
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text,
                      sizeof text);
        } else {
            continue;  // link-layer entries carry no address a datagram leaves from
        }
        addresses.push_back({entry->ifa_name, family, text});
    }
    return addresses;
}

}  // namespace interfaces
