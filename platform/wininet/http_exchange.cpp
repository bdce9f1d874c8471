// HttpExchange on Boost.Asio, with Boost.Beast's HTTP/1 parser framing the response.
#include "http_exchange.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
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
#include <boost/system/system_error.hpp>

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

// The connection and what every exchange over it uses: its I/O context, the bytes read ahead of
// the parser, and the block that body bytes land in.
struct HttpExchange::Link {
    asio::io_context io;
    beast::tcp_stream stream{io};
    beast::flat_buffer buffer;
    std::unique_ptr<char[]> chunk{new char[kChunkSize]};
};

void HttpExchange::LinkDeleter::operator()(Link* link) const noexcept
{
    delete link;
}

namespace {

// Whether a connection that lay idle can carry a request: a peer that closed it meanwhile has left
// its end of stream (or a reset) to be read, and one that sent anything unasked has broken the
// framing of whatever would follow.
bool StillOpen(HttpExchange::Link& link)
{
    if (!link.stream.socket().is_open() || link.buffer.size() != 0)
        return false;
    char byte;
    const ssize_t n = ::recv(link.stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The ways a connection shows that the peer had closed it before the request came.
bool ClosedByPeer(const error_code& ec)
{
    return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe || ec == asio::error::connection_aborted;
}

}  // namespace

struct HttpExchange::Impl {
    KeptLink link;
    std::optional<http::response_parser<http::buffer_body>> parser;
    std::chrono::milliseconds connectTimeout;
    std::chrono::milliseconds receiveTimeout;
    std::size_t chunkBegin = 0;
    std::size_t chunkEnd = 0;
    // A byte of the answer (an interim one included) has arrived: the request was heard, and is
    // never sent again.
    bool answerBegun = false;
    // What ended the step that failed last.
    error_code failure;

    // Runs one asynchronous operation to completion on this thread, or until `deadline`.
    template <typename Start>
    error_code Wait(Clock::time_point deadline, Start start)
    {
        error_code result;
        link->stream.expires_at(deadline);
        start([&result](const error_code& ec, auto&&...) { result = ec; });
        link->io.restart();
        link->io.run();
        return result;
    }

    void NewParser()
    {
        parser.emplace();
        parser->header_limit(kHeaderLimit);
        parser->body_limit(kBodyLimit);
    }

    // One read from the socket into the parser, ending by `deadline`; body bytes land in the
    // link's chunk behind chunkEnd.
    error_code ReadSome(Clock::time_point deadline)
    {
        if (chunkBegin == chunkEnd)
            chunkBegin = chunkEnd = 0;
        auto& body = parser->get().body();
        body.data = link->chunk.get() + chunkEnd;
        body.size = kChunkSize - chunkEnd;
        error_code ec;
        std::size_t parsed = 0;
        link->stream.expires_at(deadline);
        http::async_read_some(link->stream, link->buffer, *parser, [&ec, &parsed](const error_code& e, std::size_t n) {
            ec = e;
            parsed = n;
        });
        link->io.restart();
        link->io.run();
        if (parsed > 0 || link->buffer.size() > 0)
            answerBegun = true;
        if (ec == http::error::need_buffer)
            ec = {};
        chunkEnd = kChunkSize - body.size;
        body.data = nullptr;
        body.size = 0;
        return ec;
    }

    // A new connection to host and port, within the connect time-out and `deadline`.
    uint32_t Connect(const std::string& host, uint16_t port, Clock::time_point deadline)
    {
        try {
            link.reset(new Link);
        } catch (const boost::system::system_error&) {
            return ERROR_INTERNET_CANNOT_CONNECT;  // no descriptor left for the socket or its reactor
        }
        error_code ec;
        asio::ip::tcp::resolver resolver(link->io);
        const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
        if (ec || endpoints.empty())
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        ec = Wait(std::min(deadline, Clock::now() + connectTimeout), [&](auto handler) {
            link->stream.async_connect(endpoints, std::move(handler));
        });
        if (ec)
            return ec == beast::error::timeout ? ERROR_INTERNET_TIMEOUT : ERROR_INTERNET_CANNOT_CONNECT;
        // The connection may be kept for later calls: a process started meanwhile must not inherit it
        // and hold it open after its handle has closed it.
        ::fcntl(link->stream.socket().native_handle(), F_SETFD, FD_CLOEXEC);
        return 0;
    }

    // Writes the request over the link and reads the response header, interim answers skipped.
    uint32_t Exchange(const std::vector<asio::const_buffer>& request, Clock::time_point deadline)
    {
        chunkBegin = chunkEnd = 0;
        answerBegun = false;
        parser.reset();
        // Asio sends with MSG_NOSIGNAL: a peer that resets the connection yields an error here, never SIGPIPE.
        failure = Wait(deadline, [&](auto handler) { asio::async_write(link->stream, request, std::move(handler)); });
        if (failure)
            return ErrorFromTransfer(failure);

        NewParser();
        for (;;) {
            while (!parser->is_header_done()) {
                failure = ReadSome(deadline);
                if (failure == http::error::end_of_stream)
                    return ERROR_HTTP_INVALID_SERVER_RESPONSE;
                if (failure)
                    return ErrorFromTransfer(failure);
            }
            const unsigned status = parser->get().result_int();
            if (status < 100 || status >= 200 || status == 101)
                return 0;
            // An interim answer (100 Continue and the like): the real one follows on the same connection.
            chunkBegin = chunkEnd = 0;
            NewParser();
        }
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
                            std::size_t bodyLength, KeptLink kept)
{
    Impl& d = *m_impl;
    // Everything this step waits for shares one deadline: a peer that trickles its header or sends
    // interim answers without end would otherwise hold the caller for ever, one short wait at a time.
    // A request sent again over a new connection stays inside it too.
    const Clock::time_point deadline = Clock::now() + d.receiveTimeout;
    const std::vector<asio::const_buffer> request{asio::buffer(head), asio::buffer(body, bodyLength)};
    if (kept && StillOpen(*kept)) {
        d.link = std::move(kept);
        const uint32_t error = d.Exchange(request, deadline);
        // The peer closed the kept connection while it lay idle and it shows only now, at the send:
        // nothing of an answer came, so the request goes once more, over a new connection. Once an
        // answer has begun the request was heard, and it is never sent again.
        if (error == 0 || d.answerBegun || !ClosedByPeer(d.failure))
            return error;
    }
    kept.reset();
    d.link.reset();
    const uint32_t error = d.Connect(host, port, deadline);
    if (error)
        return error;
    return d.Exchange(request, deadline);
}

uint32_t HttpExchange::Available(std::size_t& count, std::chrono::milliseconds timeout)
{
    Impl& d = *m_impl;
    count = 0;
    if (!d.link || !d.parser || !d.parser->is_header_done())
        return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (d.chunkBegin == d.chunkEnd && !d.parser->is_done()) {
        const error_code ec = d.ReadSome(deadline);
        if (ec)
            return ErrorFromTransfer(ec);
    }
    count = d.chunkEnd - d.chunkBegin;
    return 0;
}

uint32_t HttpExchange::Read(void* buffer, std::size_t toRead, std::size_t& read, std::chrono::milliseconds timeout)
{
    Impl& d = *m_impl;
    read = 0;
    std::size_t available = 0;
    const uint32_t error = Available(available, timeout);
    if (error)
        return error;
    read = std::min(toRead, available);
    memcpy(buffer, d.link->chunk.get() + d.chunkBegin, read);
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

HttpExchange::KeptLink HttpExchange::TakeLinkForReuse()
{
    Impl& d = *m_impl;
    if (!d.link || !d.parser || !d.parser->is_done() || d.parser->get().result_int() == 101 ||
        !d.parser->keep_alive() || d.chunkBegin != d.chunkEnd || d.link->buffer.size() != 0 ||
        !d.link->stream.socket().is_open())
        return nullptr;
    return std::move(d.link);
}
