// Finding the scanner device by UDP broadcast on every local IPv4 interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

// The value both ends of the discovery share to recognise each other; it travels as the first
// 8 bytes of the request and of the reply, little-endian. sim/corvelle_device.py reads it from
// this line, so the device and the plug-in cannot drift apart.
constexpr std::uint64_t DiscoveryMagic = 0x4E4143534E445256ULL;

constexpr unsigned short kDiscoveryRequestPort = 63344;
constexpr unsigned short kDiscoveryReplyPort = 63345;
constexpr std::size_t kDiscoveryReplySize = 72;
constexpr std::size_t kDiscoveryTextSize = 64;

// Dotted IPv4 addresses of the interfaces that are up, in the kernel's order; each IPv6 address
// prints the line "ipv6 address: <address> (not asked: the discovery uses IPv4)". Any thread.
std::vector<std::string> GetLocalAddresses();

// True for a dotted IPv4 address or a host name (letters, digits, '-' and '.', labels of 1 to 63
// characters): the only texts that may become the host part of the device's URL.
bool IsDeviceAddressText(const std::string& text);

// Asks on every local IPv4 address; the last one that answers writes both texts. Neither is
// cleared first, so an address found by an earlier call survives a search nobody answers. A search
// without a valid answer prints once "no scanner device answered the discovery on <addresses> (...)"
// for the addresses that heard nothing at all. Throws "No scanner found on network." when scannerAddress is still empty at the end, and for a
// socket that cannot be opened, bound or used "cannot listen for the scanner device's answer on UDP
// port 63345: <reason>" (the reply socket) or "scanner discovery failed on <address>: <reason>",
// every one an IScannerBase::Exception, at once, without further attempts. The caller's thread only.
void DiscoverScanner(std::string& scannerAddress, std::string& localAddress);

// The attempts on one local interface. One thread: the handlers run inside Run.
class DiscoveryExchange {
public:
    explicit DiscoveryExchange(const std::string& localAddress);

    // One attempt of at most a second: returns on a valid reply (m_replyText set), throws the
    // int -1 otherwise, after printing the garbage line when a datagram came (silence prints
    // nothing); IScannerBase::Exception when the reply port cannot be listened on, the network
    // layer's error for the request.
    void Run();
    void SendRequest();
    void OnReceive(const boost::system::error_code& error, std::size_t bytes);
    void OnTimeout(const boost::system::error_code& error);

    const std::string& ReplyText() const { return m_replyText; }
    // Whether any attempt received a datagram, valid or not.
    bool HeardAnything() const { return m_heardAnything; }

private:
    std::string m_localAddress;
    std::string m_replyText;
    bool m_timedOut = false;
    bool m_received = false;
    boost::system::error_code m_receiveError;
    std::size_t m_byteCount = 0;
    bool m_heardAnything = false;
};
