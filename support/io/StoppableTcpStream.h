// A receive-only TCP stream to a camera endpoint whose every wait ends promptly on its owner's stop request.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/system/system_error.hpp>

// How long a connection to a camera endpoint or to the scanner device's pixel port may take: long
// enough for a computer on the local network, short enough that a host that never answers fails the
// scan instead of keeping it waiting.
constexpr std::chrono::milliseconds kEndpointConnectTimeout{3000};

// The longest that any wait of the stream (name resolution, connection, receive) goes without looking
// at the owner's stop request: a stop ends a wait within this.
constexpr std::chrono::milliseconds kStopCheckSlice{20};

// The camera endpoints send a plain byte stream and may stay silent for as long as their object takes,
// so nothing here times out a receive. What keeps the owner's stop and destruction bounded is that
// every wait for the network (name resolution, connection, receive) runs in short slices that look at
// the stop request. A name is resolved on a thread of its own, which a stop leaves to end by the
// system resolver's time-outs; numeric addresses resolve at once.
//
// Failures are thrown as boost::system::system_error. After a wait has ended by a stop request or by
// the connection time-out the stream is finished: only Close and destruction may follow.
//
// One thread only: the worker that owns it. The stop request may be raised from any thread.
class StoppableTcpStream {
public:
    enum class Family { Any, IPv4 };

    // stopRequested is polled while waiting; it must be cheap and thread-safe. hostSource, when
    // given, names where the host that Connect gets was set, as the user would change it
    // ("HALVISTO_CAMERA_HOST", "the settings dialog"); the failures are then EndpointErrors that name
    // the host, the port and it.
    explicit StoppableTcpStream(std::function<bool()> stopRequested, std::string hostSource = std::string());
    ~StoppableTcpStream();
    StoppableTcpStream(const StoppableTcpStream&) = delete;
    StoppableTcpStream& operator=(const StoppableTcpStream&) = delete;

    // Resolves host and service (only address families configured on this machine) and connects to
    // the resolved endpoints in order until one answers. An empty host is refused (host not found)
    // rather than resolved to loopback. The time-out bounds each endpoint's attempt, so the whole
    // connect takes at most that many time-outs; when no endpoint answers, the last attempt's error
    // is thrown ("timed out" when it did not answer in time). Returns false when stopped.
    bool Connect(const std::string& host, const std::string& service, Family family,
                 std::chrono::milliseconds connectTimeout);

    // One receive of at most size (> 0) bytes into buffer. received is 0 at the end of the stream
    // (the peer closed); any other error is thrown. Returns false when stopped.
    bool ReceiveSome(void* buffer, std::size_t size, std::size_t& received);

    // Closes the connection; also done by the destructor.
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A failure of a stream that names what it tried, keeping the network's error code: the network's own
// words first, "Connection refused: tried camera endpoint 127.0.0.1 port 65344, host from
// HALVISTO_CAMERA_HOST"; for an empty host, "no camera host: the host from HALVISTO_CAMERA_HOST is
// empty, so nothing was tried on port 65344" (code host_not_found).
class EndpointError : public boost::system::system_error {
public:
    EndpointError(const boost::system::error_code& code, std::string text);
    const char* what() const noexcept override;

private:
    std::string m_text;
};

// The numeric addresses that `host` resolves to, in the resolver's order, resolved as Connect
// resolves it: a numeric address at once, a name on a thread of its own while `stopRequested` is
// polled. Returns false when the stop came first; the resolution is then left to end by the system
// resolver's own time-outs. A name that does not resolve throws boost::system::system_error.
// Any thread.
bool ResolveAddresses(const std::string& host, StoppableTcpStream::Family family,
                      const std::function<bool()>& stopRequested, std::vector<std::string>& addresses);
