// The camera endpoints' TCP stream on Boost.Asio: non-blocking receives, and every wait in short slices.
#include "StoppableTcpStream.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <utility>

#include "Locking.h"

namespace asio = boost::asio;
using boost::system::error_code;
using boost::system::system_error;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {
// What the resolving thread hands over. Shared, because a stopped owner leaves it to the thread.
struct Resolution {
    Mutex mutex;
    std::condition_variable finished;
    bool done GUARDED_BY(mutex) = false;
    error_code error GUARDED_BY(mutex);
    tcp::resolver::results_type endpoints GUARDED_BY(mutex);
};

tcp::resolver::results_type ResolveNow(const std::string& host, const std::string& service,
                                       StoppableTcpStream::Family family, error_code& error,
                                       tcp::resolver::flags flags = tcp::resolver::address_configured)
{
    asio::io_context io;
    tcp::resolver resolver(io);
    // Only address families configured on this machine: a host without IPv6 must not try IPv6 first.
    return family == StoppableTcpStream::Family::IPv4 ? resolver.resolve(tcp::v4(), host, service, flags, error)
                                                      : resolver.resolve(host, service, flags, error);
}

// A thread left behind by a stop runs this module's code until its resolution ends, which may be long
// after the host has unloaded the module: keep the module loaded from then on.
void KeepThisModuleLoaded()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&KeepThisModuleLoaded), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

// Resolves a name on a thread of its own so that the owner's stop is not held up by the system
// resolver, which cannot be interrupted and may wait for silent name servers far longer than any stop
// may take. A stopped wait detaches the thread, which ends by the resolver's own time-outs and drops
// its result. That makes it the one thread that nobody joins; it touches nothing but its shared
// Resolution and the copies it was given. Returns false when stopped.
bool ResolveUnlessStopped(const std::string& host, const std::string& service,
                          StoppableTcpStream::Family family, const std::function<bool()>& stopRequested,
                          tcp::resolver::results_type& endpoints)
{
    // Numeric addresses resolve at once, without the resolver's wait or a thread.
    error_code notNumeric;
    asio::ip::make_address(host, notNumeric);
    if (!notNumeric) {
        error_code error;
        // Not filtered by the configured families: those do not count loopback, so on a machine whose
        // only IPv4 address is 127.0.0.1 the filter would refuse every numeric loopback address.
        endpoints = ResolveNow(host, service, family, error, tcp::resolver::numeric_host);
        if (error)
            throw system_error(error);
        return true;
    }

    const std::shared_ptr<Resolution> resolution = std::make_shared<Resolution>();
    std::thread resolving([resolution, host, service, family] {
        error_code error;
        tcp::resolver::results_type found = ResolveNow(host, service, family, error);
        {
            MutexLock lock(resolution->mutex);
            resolution->error = error;
            resolution->endpoints = std::move(found);
            resolution->done = true;
        }
        resolution->finished.notify_all();
    });

    bool stopped = false;
    error_code error;
    {
        MutexLock lock(resolution->mutex);
        while (!resolution->done && !stopped) {
            lock.WaitFor(resolution->finished, kStopCheckSlice);
            stopped = !resolution->done && stopRequested();
        }
        if (!stopped) {
            error = resolution->error;
            if (!error)
                endpoints = std::move(resolution->endpoints);
        }
    }
    if (stopped) {
        KeepThisModuleLoaded();
        resolving.detach();
        return false;
    }
    resolving.join();  // it has handed over its result and is ending
    if (error)
        throw system_error(error);
    return true;
}
}  // namespace

struct StoppableTcpStream::Impl {
    enum class Wait { Done, Stopped, TimedOut };

    Impl(std::function<bool()> stop, std::string source)
        : stopRequested(std::move(stop)), hostSource(std::move(source)), socket(io)
    {
    }

    // The error to throw for `error`: as it comes, or naming the endpoint when the owner said where
    // its host was set.
    [[noreturn]] void Fail(const error_code& error) const
    {
        if (hostSource.empty())
            throw system_error(error);
        throw EndpointError(error, error.message() + ": tried camera endpoint " + host + " port " + service +
                                       ", host from " + hostSource);
    }

    // Runs the I/O service until the one pending operation has completed, the owner asks to stop,
    // or the deadline passes.
    Wait RunPending(Clock::time_point deadline)
    {
        for (;;) {
            if (completed)
                return Wait::Done;
            if (stopRequested()) {
                Abandon();
                return Wait::Stopped;
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                Abandon();
                return Wait::TimedOut;
            }
            io.restart();
            io.run_for(std::min<Clock::duration>(kStopCheckSlice, deadline - now));
        }
    }

    // Gives up the pending operation. Unless Connect runs the service again to finish a timed-out
    // attempt, its handler is destroyed uninvoked with the service; handlers only ever touch members
    // of this object anyway.
    void Abandon()
    {
        error_code ignored;
        socket.close(ignored);
    }

    void Begin() { completed = false; }
    void Complete(const error_code& error)
    {
        result = error;
        completed = true;
    }

    std::function<bool()> stopRequested;
    const std::string hostSource;
    std::string host;     // as Connect got them, for the messages
    std::string service;
    asio::io_context io;
    tcp::socket socket;
    bool completed = false;
    error_code result;
    std::size_t received = 0;
};

StoppableTcpStream::StoppableTcpStream(std::function<bool()> stopRequested, std::string hostSource)
    : m_impl(std::make_unique<Impl>(std::move(stopRequested), std::move(hostSource)))
{
}

StoppableTcpStream::~StoppableTcpStream()
{
    Close();
}

bool StoppableTcpStream::Connect(const std::string& host, const std::string& service, Family family,
                                 std::chrono::milliseconds connectTimeout)
{
    Impl& s = *m_impl;
    s.host = host;
    s.service = service;
    // The resolver would take an empty name for loopback: an unset camera host must not reach a
    // local service by accident.
    if (host.empty()) {
        if (s.hostSource.empty())
            throw system_error(asio::error::host_not_found);
        throw EndpointError(asio::error::host_not_found, "no camera host: the host from " + s.hostSource +
                                                             " is empty, so nothing was tried on port " + service);
    }

    if (s.stopRequested())
        return false;
    tcp::resolver::results_type endpoints;
    try {
        if (!ResolveUnlessStopped(host, service, family, s.stopRequested, endpoints))
            return false;
    } catch (const system_error& error) {
        s.Fail(error.code());
    }

    error_code last = asio::error::host_not_found;
    for (const tcp::resolver::results_type::value_type& entry : endpoints) {
        error_code ignored;
        s.socket.close(ignored);
        s.socket.open(entry.endpoint().protocol(), last);
        if (last)
            continue;
        // Each endpoint has an attempt of its own: an address that drops connection requests must
        // not use up the time of the working address after it.
        const Clock::time_point deadline = Clock::now() + connectTimeout;
        s.Begin();
        s.socket.async_connect(entry.endpoint(), [&s](const error_code& error) { s.Complete(error); });
        switch (s.RunPending(deadline)) {
        case Impl::Wait::Stopped:
            return false;
        case Impl::Wait::TimedOut:
            // The abandoned attempt's handler runs now, on the closed socket, so that the next
            // attempt cannot take its completion for its own.
            s.io.restart();
            s.io.run();
            last = asio::error::timed_out;
            continue;
        case Impl::Wait::Done:
            break;
        }
        if (!s.result) {
            s.socket.non_blocking(true);
            return true;
        }
        last = s.result;
    }
    error_code ignored;
    s.socket.close(ignored);
    s.Fail(last);
}

bool StoppableTcpStream::ReceiveSome(void* buffer, std::size_t size, std::size_t& received)
{
    Impl& s = *m_impl;
    received = 0;
    // Also looked at when data keeps arriving: a peer that never stops sending must not keep
    // the worker from its stop.
    if (s.stopRequested()) {
        s.Abandon();
        return false;
    }
    error_code error;
    const std::size_t count = s.socket.read_some(asio::buffer(buffer, size), error);
    if (!error) {
        received = count;
        return true;
    }
    if (error == asio::error::eof)
        return true;
    if (error != asio::error::would_block && error != asio::error::try_again)
        s.Fail(error);
    // Nothing has arrived: wait with an asynchronous receive rather than a readiness wait. The
    // receive tries the socket again under the reactor's lock before it waits, so data that
    // arrived just after the attempt above cannot be missed.
    s.Begin();
    s.socket.async_read_some(asio::buffer(buffer, size), [&s](const error_code& readError, std::size_t count) {
        s.received = count;
        s.Complete(readError);
    });
    if (s.RunPending(Clock::time_point::max()) == Impl::Wait::Stopped)
        return false;
    if (s.result == asio::error::eof)
        return true;
    if (s.result)
        s.Fail(s.result);
    received = s.received;
    return true;
}

void StoppableTcpStream::Close()
{
    error_code ignored;
    m_impl->socket.close(ignored);
}

EndpointError::EndpointError(const error_code& code, std::string text) : system_error(code), m_text(std::move(text))
{
}

const char* EndpointError::what() const noexcept
{
    return m_text.c_str();
}

bool ResolveAddresses(const std::string& host, StoppableTcpStream::Family family,
                      const std::function<bool()>& stopRequested, std::vector<std::string>& addresses)
{
    // As in Connect: an empty name would come back as loopback.
    if (host.empty())
        throw system_error(asio::error::host_not_found);
    tcp::resolver::results_type endpoints;
    if (!ResolveUnlessStopped(host, "", family, stopRequested, endpoints))
        return false;
    addresses.clear();
    for (const tcp::resolver::results_type::value_type& entry : endpoints)
        addresses.push_back(entry.endpoint().address().to_string());
    return true;
}
