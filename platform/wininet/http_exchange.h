// One HTTP request and its response on its own TCP connection, each step with one deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Used by the thread that owns the request handle; nothing is shared between exchanges.
// Each operation returns 0 or a WinINet error code.
class HttpExchange {
public:
    HttpExchange(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds receiveTimeout);
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // Resolves and connects, writes `head` (request line and header block) and the body, then
    // reads the response header, interim answers skipped: all of it within the receive time-out,
    // the connect also within the connect time-out.
    uint32_t Send(const std::string& host, uint16_t port, const std::string& head, const char* body,
                  std::size_t bodyLength);
    // Body bytes ready to read, waiting for some (at most the receive time-out in all) when none
    // are; 0 once the body has ended.
    uint32_t Available(std::size_t& count);
    uint32_t Read(void* buffer, std::size_t toRead, std::size_t& read);

    unsigned Status() const;
    std::string Reason() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
