// AnsweringPeer: accept, read the request, write the given answer, close; one connection at a time.
#include "answering_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// One connection's whole exchange; a client that stalls longer is dropped.
constexpr std::chrono::seconds kExchangeDeadline(5);
constexpr int kStopPollMs = 100;

// Waits for `events` on fd until the deadline; false when it passed or the wait failed.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
    }
}

// The Content-Length of a request's header block (its name in any case); 0 without one.
std::size_t ContentLength(const std::string& head)
{
    for (std::size_t line = 0; line < head.size();) {
        const std::size_t end = head.find("\r\n", line);
        const std::size_t stop = end == std::string::npos ? head.size() : end;
        static const char kName[] = "content-length:";
        if (stop - line >= sizeof kName - 1 && strncasecmp(head.c_str() + line, kName, sizeof kName - 1) == 0)
            return std::strtoul(head.c_str() + line + sizeof kName - 1, nullptr, 10);
        line = stop + 2;
    }
    return 0;
}

}  // namespace

AnsweringPeer::AnsweringPeer()
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 16) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_listener >= 0)
            close(m_listener);
        throw std::runtime_error("the answering peer cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
}

AnsweringPeer::~AnsweringPeer()
{
    m_stop = true;
    m_thread.join();
    close(m_listener);
}

void AnsweringPeer::SetAnswer(std::string answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = std::move(answer);
}

void AnsweringPeer::Run()
{
    while (!m_stop) {
        pollfd entry{m_listener, POLLIN, 0};
        if (poll(&entry, 1, kStopPollMs) <= 0)
            continue;
        const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        Answer(connection);
        close(connection);
    }
}

void AnsweringPeer::Answer(int connection)
{
    std::string answer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        answer = m_answer;
    }
    const Clock::time_point deadline = Clock::now() + kExchangeDeadline;

    // The whole request first: closing with unread bytes would reset the connection, and the
    // client would see the reset instead of the answer.
    std::string request;
    std::size_t wanted = std::string::npos;
    char buffer[4096];
    while (wanted == std::string::npos || request.size() < wanted) {
        if (!WaitFor(connection, POLLIN, deadline))
            return;
        const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(n));
        const std::size_t headEnd = request.find("\r\n\r\n");
        if (wanted == std::string::npos && headEnd != std::string::npos)
            wanted = headEnd + 4 + ContentLength(request.substr(0, headEnd + 2));
    }

    for (std::size_t sent = 0; sent < answer.size();) {
        if (!WaitFor(connection, POLLOUT, deadline))
            return;
        const ssize_t n = send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;  // the client has given up on the answer
        sent += static_cast<std::size_t>(n);
    }
    shutdown(connection, SHUT_WR);
}
