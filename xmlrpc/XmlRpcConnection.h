// XmlRpcConnection: the client's URI, WinINet handles, request sequence and error text.
#pragma once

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
    void SetTimeouts(unsigned long connectMs, unsigned long receiveMs);
    bool Execute(const char* method, const XmlRpcValue& params, XmlRpcValue& result);

    std::string& ErrorText() { return m_errorText; }
    int Protocol() const { return m_protocol; }
    int ServerPort() const { return m_serverPort; }
    const std::string& ObjectPath() const { return m_objectPath; }

private:
    void ParseUri(const char* uri);
    void ReadResponse(void* request, std::string& body);
    void ReadResult(const char* body, XmlRpcValue& result);

    int m_protocol = 0;
    void* m_session = nullptr;
    void* m_connection = nullptr;
    std::string m_objectPath;
    int m_serverPort = 0;
    std::string m_errorText;
};
