// The benchmark's keep-alive XML-RPC responder: reads each request, answers it with its parameters.
#include "keepalive_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// The value of a header in the header block, or "" when it is absent (names ignore case).
std::string HeaderValue(const std::string& head, const char* name)
{
    const std::size_t length = std::strlen(name);
    // The search starts after the first line break, so the request line is never taken for a
    // header. In "Content-Length: 42" followed by a line break, the spaces after the colon are
    // skipped and "42" is returned.
    for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        const std::size_t line = at + 2;
        // The size test leaves room for the colon, and requiring the colon keeps a longer header
        // name with the same beginning from matching.
        if (head.size() >= line + length + 1 && strncasecmp(head.c_str() + line, name, length) == 0 &&
            head[line + length] == ':') {
            std::size_t begin = line + length + 1;
            while (begin < head.size() && head[begin] == ' ')
                ++begin;
            return head.substr(begin, head.find("\r\n", begin) - begin);
        }
    }
    return "";
}

bool SendAll(int socket, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A methodResponse that carries the request's own params element.
std::string EchoResponse(const std::string& body)
{
    // The 9 added below is the length of "</params>", so the closing tag is copied too. A body
    // without a well-ordered pair of tags gets an empty params element.
    const std::size_t begin = body.find("<params>");
    const std::size_t end = body.find("</params>");
    const std::string params = begin != std::string::npos && end != std::string::npos && end > begin
                                   ? body.substr(begin, end + 9 - begin)
                                   : "<params></params>";
    return "<?xml version=\"1.0\"?>\r\n<methodResponse>" + params + "</methodResponse>\r\n";
}

}  // namespace

KeepAliveResponder::KeepAliveResponder()
{
    // Close-on-exec keeps the socket out of child processes, such as the Python runs the benchmark
    // starts while the responder is up.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address still has port 0, so bind picks a free port and getsockname reads it back. On
    // failure m_port stays 0, which Up() reports, and no thread is started.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
}

KeepAliveResponder::~KeepAliveResponder()
{
    // The order matters: shutting down the listener wakes the blocked accept, and joining the
    // acceptor ensures that no connection is added while the list is emptied.
    m_stop = true;
    if (m_listener >= 0)
        ::shutdown(m_listener, SHUT_RDWR);
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::list<Server> servers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Server& server : m_servers)
            if (!server.done)
                ::shutdown(server.socket, SHUT_RDWR);
        // The entries are moved out so that the joins happen without the lock, which Serve needs
        // in order to finish. Swapping lists keeps the references held by the threads valid.
        servers.swap(m_servers);
    }
    for (Server& server : servers)
        server.thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

std::string KeepAliveResponder::Uri() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/RPC2";
}

void KeepAliveResponder::Accept()
{
    while (!m_stop) {
        const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            return;
        // Sends small replies at once rather than letting Nagle's algorithm hold them back.
        const int one = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++m_connections;
        // Threads of connections that have ended are joined here, so a client that connects for
        // every call does not pile them up.
        std::list<Server> ended;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_servers.begin(); it != m_servers.end();) {
            // The successor is taken first because splice moves the current node into the other
            // list.
            auto next = std::next(it);
            if (it->done)
                ended.splice(ended.end(), m_servers, it);
            it = next;
        }
        m_servers.push_back(Server{socket, std::thread(), false});
        // The thread gets a reference to its entry, which stays valid because list nodes do not
        // move when others are added or removed.
        Server& server = m_servers.back();
        server.thread = std::thread([this, &server] { Serve(server); });
        // Joining under the lock cannot deadlock here: done is set in Serve's last locked section,
        // so a thread seen as done no longer needs the mutex.
        for (Server& old : ended)
            old.thread.join();
    }
}

void KeepAliveResponder::Serve(Server& server)
{
    const int socket = server.socket;
    // Bytes beyond the current request stay here for the next round, so requests sent back to back
    // are answered in order.
    std::string pending;
    // Reads more of the request into pending; false once the client has closed.
    auto readMore = [socket, &pending] {
        char buffer[16384];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    bool open = true;
    while (open && !m_stop) {
        std::size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos && (open = readMore())) {
        }
        if (!open)
            break;
        const std::string head = pending.substr(0, headEnd + 2);
        // A missing Content-Length yields an empty string, which strtoul turns into 0, meaning no
        // body.
        const std::size_t bodyLength = std::strtoul(HeaderValue(head, "Content-Length").c_str(), nullptr, 10);
        // With headEnd at 150 and a body of 200 bytes, reading goes on until pending holds 354
        // bytes; the 4 is the blank line's separator.
        while (pending.size() < headEnd + 4 + bodyLength && (open = readMore())) {
        }
        if (!open)
            break;
        const std::string body = pending.substr(headEnd + 4, bodyLength);
        pending.erase(0, headEnd + 4 + bodyLength);

        // HTTP/1.1 keeps the connection unless the client says close; HTTP/1.0 only when it asks.
        std::string connection = HeaderValue(head, "Connection");
        std::transform(connection.begin(), connection.end(), connection.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The version follows the second space: in "POST /RPC2 HTTP/1.1" the spaces are at 4 and
        // 10, so the comparison starts at 11.
        const bool http11 = head.compare(head.find(' ', head.find(' ') + 1) + 1, 8, "HTTP/1.1") == 0;
        const bool keep = http11 ? connection != "close" : connection == "keep-alive";
        const std::string answer = EchoResponse(body);
        const std::string reply = std::string(http11 ? "HTTP/1.1" : "HTTP/1.0") +
                                  " 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                  std::to_string(answer.size()) + "\r\n" +
                                  (keep ? "Connection: keep-alive\r\n" : "Connection: close\r\n") + "\r\n" + answer;
        open = SendAll(socket, reply) && keep;
    }
    // Closing and setting done under one lock keeps the destructor from shutting down a descriptor
    // number that has been closed and perhaps reused.
    std::lock_guard<std::mutex> lock(m_mutex);
    ::close(socket);
    server.done = true;
}
