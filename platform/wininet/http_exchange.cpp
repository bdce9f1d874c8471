// HttpExchange on Boost.Asio, with Boost.Beast's HTTP/1 parser framing the response.
#include "http_exchange.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "wininet.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// A header block or a body beyond these is not a response this client can use.
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::uint64_t kBodyLimit = 64ull * 1024 * 1024;
constexpr std::size_t kChunkSize = 64 * 1024;

uint32_t ErrorFromTransfer(const error_code& ec)
{
    if (ec == beast::error::timeout)
        return ERROR_INTERNET_TIMEOUT;
    if (ec == asio::error::connection_reset)
        return ERROR_INTERNET_CONNECTION_RESET;
    // The connection ended inside the message: a short body, a cut chunk, a cut header.
    if (ec == http::error::partial_message || ec == http::error::end_of_stream)
        return ERROR_INTERNET_CONNECTION_ABORTED;
    // Anything else the parser refuses (bad framing, a header block or body beyond the limits).
    if (ec.category() == make_error_code(http::error::need_more).category())
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    return ERROR_INTERNET_CONNECTION_ABORTED;
}

}  // namespace

struct HttpExchange::Impl {
    asio::io_context io;
    beast::tcp_stream stream{io};
    beast::flat_buffer buffer;
    std::optional<http::response_parser<http::buffer_body>> parser;
    std::chrono::milliseconds connectTimeout;
    std::chrono::milliseconds receiveTimeout;
    std::vector<char> chunk = std::vector<char>(kChunkSize);
    std::size_t chunkBegin = 0;
    std::size_t chunkEnd = 0;

    // Runs one asynchronous operation to completion on this thread, or until `deadline`.
    template <typename Start>
    error_code Wait(Clock::time_point deadline, Start start)
    {
        error_code result;
        stream.expires_at(deadline);
        start([&result](const error_code& ec, auto&&...) { result = ec; });
        io.restart();
        io.run();
        return result;
    }

    void NewParser()
    {
        parser.emplace();
        parser->header_limit(kHeaderLimit);
        parser->body_limit(kBodyLimit);
    }

    // One read from the socket into the parser, ending by `deadline`; body bytes land in `chunk`
    // behind chunkEnd.
    error_code ReadSome(Clock::time_point deadline)
    {
        if (chunkBegin == chunkEnd)
            chunkBegin = chunkEnd = 0;
        auto& body = parser->get().body();
        body.data = chunk.data() + chunkEnd;
        body.size = chunk.size() - chunkEnd;
        error_code ec = Wait(deadline, [this](auto handler) {
            http::async_read_some(stream, buffer, *parser, std::move(handler));
        });
        if (ec == http::error::need_buffer)
            ec = {};
        chunkEnd = chunk.size() - body.size;
        body.data = nullptr;
        body.size = 0;
        return ec;
    }
};

HttpExchange::HttpExchange(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds receiveTimeout)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->connectTimeout = connectTimeout;
    m_impl->receiveTimeout = receiveTimeout;
}

HttpExchange::~HttpExchange() = default;

uint32_t HttpExchange::Send(const std::string& host, uint16_t port, const std::string& head, const char* body,
                            std::size_t bodyLength)
{
    Impl& d = *m_impl;
    // Everything this step waits for shares one deadline: a peer that trickles its header or sends
    // interim answers without end would otherwise hold the caller for ever, one short wait at a time.
    const Clock::time_point deadline = Clock::now() + d.receiveTimeout;
    error_code ec;
    asio::ip::tcp::resolver resolver(d.io);
    const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec || endpoints.empty())
        return ERROR_INTERNET_NAME_NOT_RESOLVED;

    ec = d.Wait(std::min(deadline, Clock::now() + d.connectTimeout), [&](auto handler) {
        d.stream.async_connect(endpoints, std::move(handler));
    });
    if (ec)
        return ec == beast::error::timeout ? ERROR_INTERNET_TIMEOUT : ERROR_INTERNET_CANNOT_CONNECT;

    // Asio sends with MSG_NOSIGNAL: a peer that resets the connection yields an error here, never SIGPIPE.
    const std::vector<asio::const_buffer> request{asio::buffer(head), asio::buffer(body, bodyLength)};
    ec = d.Wait(deadline, [&](auto handler) {
        asio::async_write(d.stream, request, std::move(handler));
    });
    if (ec)
        return ErrorFromTransfer(ec);

    d.NewParser();
    for (;;) {
        while (!d.parser->is_header_done()) {
            ec = d.ReadSome(deadline);
            if (ec == http::error::end_of_stream)
                return ERROR_HTTP_INVALID_SERVER_RESPONSE;
            if (ec)
                return ErrorFromTransfer(ec);
        }
        const unsigned status = d.parser->get().result_int();
        if (status < 100 || status >= 200 || status == 101)
            return 0;
        // An interim answer (100 Continue and the like): the real one follows on the same connection.
        d.chunkBegin = d.chunkEnd = 0;
        d.NewParser();
    }
}

uint32_t HttpExchange::Available(std::size_t& count)
{
    Impl& d = *m_impl;
    count = 0;
    if (!d.parser || !d.parser->is_header_done())
        return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    const Clock::time_point deadline = Clock::now() + d.receiveTimeout;
    while (d.chunkBegin == d.chunkEnd && !d.parser->is_done()) {
        const error_code ec = d.ReadSome(deadline);
        if (ec)
            return ErrorFromTransfer(ec);
    }
    count = d.chunkEnd - d.chunkBegin;
    return 0;
}

uint32_t HttpExchange::Read(void* buffer, std::size_t toRead, std::size_t& read)
{
    Impl& d = *m_impl;
    read = 0;
    std::size_t available = 0;
    const uint32_t error = Available(available);
    if (error)
        return error;
    read = std::min(toRead, available);
    memcpy(buffer, d.chunk.data() + d.chunkBegin, read);
    d.chunkBegin += read;
    return 0;
}

unsigned HttpExchange::Status() const
{
    return m_impl->parser ? m_impl->parser->get().result_int() : 0;
}

std::string HttpExchange::Reason() const
{
    if (!m_impl->parser)
        return {};
    const auto reason = m_impl->parser->get().reason();
    return std::string(reason.data(), reason.size());
}
