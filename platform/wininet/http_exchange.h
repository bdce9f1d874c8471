// One HTTP request and its response over TCP, each step with one deadline; the connection may be
// handed on to the next exchange when the peer keeps it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Used by the thread that owns the request handle; nothing is shared between exchanges but the
// connection that one of them hands to the next (KeptLink), which has one owner at a time.
// Each operation returns 0 or a WinINet error code.
class HttpExchange {
public:
    // An open TCP connection with what an exchange needs to use it; it belongs to whoever holds it.
    struct Link;
    struct LinkDeleter {
        void operator()(Link* link) const noexcept;
    };
    using KeptLink = std::unique_ptr<Link, LinkDeleter>;

    HttpExchange(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds receiveTimeout);
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // Writes `head` (request line and header block) and the body, then reads the response header,
    // interim answers skipped: all of it within the receive time-out. Over `kept` when it is given
    // and still open; otherwise, or when the peer turns out to have closed `kept` before any byte of
    // an answer came, once over a new connection (resolved and connected, the connect also within
    // the connect time-out).
    uint32_t Send(const std::string& host, uint16_t port, const std::string& head, const char* body,
                  std::size_t bodyLength, KeptLink kept = nullptr);
    // Body bytes ready to read, waiting for some (at most `timeout` in all) when none are; 0 once
    // the body has ended.
    uint32_t Available(std::size_t& count, std::chrono::milliseconds timeout);
    uint32_t Read(void* buffer, std::size_t toRead, std::size_t& read, std::chrono::milliseconds timeout);

    unsigned Status() const;
    std::string Reason() const;

    // The connection, once the whole response has been read and the peer lets it carry another
    // request: keep-alive answered, a body whose end the header told (a length or chunks), nothing
    // after it. Empty otherwise, and the connection closes with this exchange.
    KeptLink TakeLinkForReuse();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
