// The sending side of the network benchmarks, and the plain receive loop they are measured against.
#include "loopback_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

const std::size_t kBlock = 4 << 20;

// Builds an IPv4 socket address with the port in network byte order; a host name or any other text
// that inet_pton rejects throws.
sockaddr_in Endpoint(const std::string& address, int port)
{
    sockaddr_in endpoint = {};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + address);
    return endpoint;
}

}  // namespace

LoopbackSender::LoopbackSender(const std::string& address, int port)
    : m_listener(-1), m_block(kBlock, 0x5a), m_ok(false)
{
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    // Lets a later sender bind the same port while connections of an earlier one are still in
    // TIME_WAIT.
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in endpoint = Endpoint(address, port);
    if (bind(m_listener, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0 ||
        listen(m_listener, 4) != 0) {
        // The destructor does not run when the constructor throws, so the listener is closed here.
        close(m_listener);
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
    }
}

LoopbackSender::~LoopbackSender()
{
    Finish();
    close(m_listener);
}

void LoopbackSender::Serve(std::size_t bytes)
{
    // Joining first matters twice: assigning to a joinable std::thread terminates the program, and
    // the previous thread could still write m_ok after the reset.
    Finish();
    m_ok = false;
    m_thread = std::thread(&LoopbackSender::Send, this, bytes);
}

bool LoopbackSender::Finish()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_ok;
}

void LoopbackSender::Send(std::size_t bytes)
{
    pollfd ready = {m_listener, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1)
        return;
    const int connection = accept(m_listener, nullptr, nullptr);
    if (connection < 0)
        return;
    std::size_t sent = 0;
    while (sent < bytes) {
        // For 43,776,000 bytes, full sends would be ten of 4,194,304 and a last one of 1,832,960.
        // MSG_NOSIGNAL turns a vanished client into an error return instead of SIGPIPE.
        const ssize_t n = send(connection, m_block.data(), std::min(kBlock, bytes - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    // The half-close gives the client its end of data while the read side stays open for the wait
    // below.
    shutdown(connection, SHUT_WR);
    char sink[4096];
    while (recv(connection, sink, sizeof sink, 0) > 0) {
    }
    close(connection);
    m_ok = sent == bytes;
}

std::size_t PlainReceive(const std::string& address, int port, unsigned char* buffer, std::size_t size)
{
    const int connection = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in endpoint = Endpoint(address, port);
    if (connect(connection, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0) {
        close(connection);
        throw std::runtime_error("cannot connect to " + address);
    }
    std::size_t received = 0;
    // Stops early on an error or the peer's close, so callers compare the returned count with
    // size.
    while (received < size) {
        const ssize_t n = recv(connection, buffer + received, std::min(kBlock, size - received), 0);
        if (n <= 0)
            break;
        received += static_cast<std::size_t>(n);
    }
    close(connection);
    return received;
}
