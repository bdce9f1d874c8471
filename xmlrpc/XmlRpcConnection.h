// XmlRpcConnection: the client's URI, WinINet handles, request sequence and error text.
#pragma once

#include <chrono>
#include <string>

#include "XmlRpcValue.h"

// Owned by one XmlRpcClient; used by one thread at a time.
class XmlRpcConnection {
public:
    explicit XmlRpcConnection(const char* uri);
    ~XmlRpcConnection();
    XmlRpcConnection(const XmlRpcConnection&) = delete;
    XmlRpcConnection& operator=(const XmlRpcConnection&) = delete;

    bool Connect(const char* host);
    void SetApiError(const char* api);
    void SetTimeouts(unsigned long connectMs, unsigned long callMs);
    bool Execute(const char* method, const XmlRpcValue& params, XmlRpcValue& result,
                 std::chrono::steady_clock::time_point notAfter = std::chrono::steady_clock::time_point::max());

    std::string& ErrorText() { return m_errorText; }
    int Protocol() const { return m_protocol; }
    int ServerPort() const { return m_serverPort; }
    const std::string& ObjectPath() const { return m_objectPath; }

private:
    void ParseUri(const char* uri);
    // False once the call's deadline has ended the reading; the error text says which step it was.
    bool ReadResponse(void* request, std::string& body, std::chrono::steady_clock::time_point deadline);
    // Reads the response document; a document that cannot be read fails the call with the reader's
    // text, the method and what the answer was.
    void ReadResult(const std::string& body, const char* method, XmlRpcValue& result);

    int m_protocol = 0;
    void* m_session = nullptr;
    void* m_connection = nullptr;
    std::string m_objectPath;
    int m_serverPort = 0;
    std::string m_errorText;
    std::chrono::milliseconds m_callTimeout{999000};
};
