// XmlRpcClient: one remote call per Execute as an HTTP/1.0 POST; failures come back as text.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "XmlRpcValue.h"

class XmlRpcConnection;

// One call at a time: the error text belongs to the last call, so threads that share a client
// take turns (callers hold their own lock). Different clients share nothing.
class XmlRpcClient {
public:
    explicit XmlRpcClient(const char* uri);
    ~XmlRpcClient();
    XmlRpcClient(const XmlRpcClient&) = delete;
    XmlRpcClient& operator=(const XmlRpcClient&) = delete;

    // True on a normal response (result filled); false with GetError() telling why. Never throws.
    bool Execute(const char* method, const XmlRpcValue& params, XmlRpcValue& result);
    // The last error text, cut to its first 1254 characters.
    std::string GetError();
    // Bounds the waits of the calls that follow: the connect, and each wait for the peer (sending,
    // the response header, every piece of the body). By default a call waits 999 s for its peer.
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds receive);

private:
    std::unique_ptr<XmlRpcConnection> m_impl;
};
