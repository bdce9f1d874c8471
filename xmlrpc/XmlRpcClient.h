// XmlRpcClient: one remote call per Execute as an HTTP/1.0 POST; failures come back as text.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "XmlRpcValue.h"

class XmlRpcConnection;

// The longest error text GetError gives; callers cap other texts from a peer to the same length.
constexpr std::size_t kXmlRpcMaxErrorLength = 1254;

// One call at a time: the error text belongs to the last call, so threads that share a client
// take turns (callers hold their own lock). Different clients share nothing.
class XmlRpcClient {
public:
    using Clock = std::chrono::steady_clock;

    explicit XmlRpcClient(const char* uri);
    ~XmlRpcClient();
    XmlRpcClient(const XmlRpcClient&) = delete;
    XmlRpcClient& operator=(const XmlRpcClient&) = delete;

    // True on a normal response (result filled); false with GetError() telling why. Never throws.
    // The whole call (connect, request, interim answers, response header and body) ends by one
    // deadline: the call time-out from its start, or `notAfter` when that comes first. A call that
    // reaches it fails with the WinINet time-out text of the step it was in, for example
    // "HttpSendRequest : Internet timeout".
    bool Execute(const char* method, const XmlRpcValue& params, XmlRpcValue& result,
                 Clock::time_point notAfter = Clock::time_point::max());
    // The last error text, cut to its first kXmlRpcMaxErrorLength (1254) characters.
    std::string GetError();
    // Bounds the calls that follow: the connect to `connect`, the whole call to `call`. By default a
    // call may take 999 s.
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds call);

private:
    std::unique_ptr<XmlRpcConnection> m_impl;
};
