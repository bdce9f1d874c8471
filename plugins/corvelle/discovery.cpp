// Scanner discovery: one UDP broadcast per local IPv4 address, the device's reply checked and read.
#include "discovery.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <vector>

#include <netinet/in.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include "CorvelleLimits.h"
#include "IScanner01.h"
#include "interface_addresses.h"

namespace {

using boost::asio::ip::udp;

const char* const kSource = "discovery";
constexpr int kAttemptsPerInterface = 3;
// A datagram is read whole, so one longer than a reply shows its real size instead of arriving
// cut to the reply's size (Linux truncates silently).
constexpr std::size_t kLargestDatagram = 65507;

std::array<unsigned char, 8> MagicBytes()
{
    std::array<unsigned char, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(DiscoveryMagic >> (8 * i));
    return bytes;
}

// "Address already in use" reads "address already in use" after a colon.
std::string LowercaseFirst(std::string text)
{
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

bool IsHostNameLabel(const std::string& label)
{
    if (label.empty() || label.size() > 63)
        return false;
    for (const char c : label) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '-')
            return false;
    }
    return true;
}

// One line for a search in which no device answered on some interfaces: which addresses asked, on
// which ports, for how long. Garbage is told where it arrives, so an interface that received some
// is not listed.
void TellWhereNoDeviceAnswered(const std::vector<std::string>& addresses, const std::vector<std::string>& silent)
{
    if (addresses.empty()) {
        std::cout << "no scanner device answered the discovery: this machine has no IPv4 address to ask from"
                  << std::endl;
        return;
    }
    if (silent.empty())
        return;
    std::string list;
    for (const std::string& address : silent)
        list += (list.empty() ? "" : ", ") + address;
    std::cout << "no scanner device answered the discovery on " << list << " (from each address "
              << kAttemptsPerInterface << " requests broadcast to UDP port " << kDiscoveryRequestPort
              << ", each answer awaited " << corvelle::kDiscoveryAttemptTimeout.count() << " ms on port "
              << kDiscoveryReplyPort << ")" << std::endl;
}

}  // namespace

bool IsDeviceAddressText(const std::string& text)
{
    // Every dotted IPv4 address is also made of such labels, so one rule covers both forms.
    std::size_t begin = 0;
    for (;;) {
        const std::size_t dot = text.find('.', begin);
        if (!IsHostNameLabel(text.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin)))
            return false;
        if (dot == std::string::npos)
            return true;
        begin = dot + 1;
    }
}

std::vector<std::string> GetLocalAddresses()
{
    std::vector<std::string> addresses;
    for (const auto& entry : interfaces::ListUpInterfaceAddresses()) {
        if (entry.family == AF_INET)
            addresses.push_back(entry.address);
        else
            std::cout << "ipv6 address: " << entry.address << " (not asked: the discovery uses IPv4)" << std::endl;
    }
    return addresses;
}

void DiscoverScanner(std::string& scannerAddress, std::string& localAddress)
{
    const std::vector<std::string> addresses = GetLocalAddresses();
    std::vector<std::string> silent;  // the addresses on which nothing at all came back
    bool answered = false;
    for (const std::string& address : addresses) {
        DiscoveryExchange exchange(address);
        for (int attempt = 0; attempt < kAttemptsPerInterface; ++attempt) {
            try {
                exchange.Run();
            } catch (int) {
                continue;
            } catch (const boost::system::system_error& error) {
                // Only the contract's exception reaches the host from Open.
                ThrowScannerError(
                    "scanner discovery failed on " + address + ": " + LowercaseFirst(error.code().message()), kSource,
                    __LINE__);
            }
            scannerAddress = exchange.ReplyText();
            localAddress = address;
            answered = true;
            break;
        }
        if (!exchange.HeardAnything())
            silent.push_back(address);
    }
    if (!answered)
        TellWhereNoDeviceAnswered(addresses, silent);
    if (scannerAddress.empty())
        ThrowScannerError("No scanner found on network.");
}

DiscoveryExchange::DiscoveryExchange(const std::string& localAddress) : m_localAddress(localAddress) {}

void DiscoveryExchange::Run()
{
    m_timedOut = false;
    m_received = false;
    m_receiveError = {};
    m_byteCount = 0;

    boost::asio::io_context io;
    udp::socket socket(io);
    const udp::endpoint local(boost::asio::ip::make_address_v4(m_localAddress), kDiscoveryReplyPort);
    // The reply port is taken when another Open (another host program, another scanner) is
    // discovering at the same time: the user needs to know which port, not the socket's call.
    boost::system::error_code listenError;
    socket.open(udp::v4(), listenError);
    if (!listenError)
        socket.bind(local, listenError);
    if (listenError)
        ThrowScannerError("cannot listen for the scanner device's answer on UDP port " +
                              std::to_string(kDiscoveryReplyPort) + ": " + LowercaseFirst(listenError.message()),
                          kSource, __LINE__);
    std::vector<unsigned char> buffer(kLargestDatagram);

    boost::asio::steady_timer timer(io, corvelle::kDiscoveryAttemptTimeout);
    // The reply socket is bound before the request leaves, so an answer that comes at once is kept.
    SendRequest();
    timer.async_wait([this](const boost::system::error_code& error) { OnTimeout(error); });
    socket.async_receive(boost::asio::buffer(buffer), [this](const boost::system::error_code& error,
                                                             std::size_t bytes) { OnReceive(error, bytes); });
    while (io.run_one()) {
        if (m_received)
            timer.cancel();
        else if (m_timedOut)
            socket.cancel();
    }

    const auto magic = MagicBytes();
    bool accepted = !m_timedOut && !m_receiveError && m_byteCount == kDiscoveryReplySize &&
                    std::equal(magic.begin(), magic.end(), buffer.begin());
    if (accepted) {
        const auto textBegin = buffer.begin() + magic.size();
        const auto textEnd = std::find(textBegin, textBegin + kDiscoveryTextSize, '\0');
        const std::string text(textBegin, textEnd);
        // The text becomes the host part of a URL: anything but an address or a host name could
        // point the plug-in at another host, port or path.
        accepted = IsDeviceAddressText(text);
        if (accepted) {
            std::cout << "received valid response!" << std::endl;
            m_replyText = text;
            return;
        }
    }
    // Silence is told once for the whole search (DiscoverScanner), not once per attempt.
    if (m_timedOut && m_byteCount == 0)
        throw -1;
    m_heardAnything = true;
    std::cout << "received " << m_byteCount << " bytes of garbage" << std::endl;
    throw -1;
}

void DiscoveryExchange::SendRequest()
{
    boost::asio::io_context io;
    udp::socket socket(io);
    socket.open(udp::v4());
    // Bound to this interface's address, the limited broadcast leaves through this interface
    // (Linux routes 255.255.255.255 by the bound source), so every interface gets its own request.
    socket.bind(udp::endpoint(boost::asio::ip::make_address_v4(m_localAddress), 0));
    socket.set_option(boost::asio::socket_base::broadcast(true));
    const auto magic = MagicBytes();
    socket.send_to(boost::asio::buffer(magic),
                   udp::endpoint(boost::asio::ip::address_v4::broadcast(), kDiscoveryRequestPort));
    socket.close();
}

void DiscoveryExchange::OnReceive(const boost::system::error_code& error, std::size_t bytes)
{
    m_received = true;
    m_receiveError = error;
    m_byteCount = bytes;
}

void DiscoveryExchange::OnTimeout(const boost::system::error_code& error)
{
    if (!error)
        m_timedOut = true;
}
