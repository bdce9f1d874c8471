// XmlRpcClient and XmlRpcConnection: URI, WinINet request sequence, status check, error texts.
#include "XmlRpcClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <vector>

#include <strings.h>

#include "XmlRpcConnection.h"
#include "wininet.h"

namespace {

constexpr DWORD kReceiveTimeoutMs = 999000;
// A response beyond this is refused rather than held in memory whole.
constexpr std::size_t kMaxResponseBytes = 16u * 1024 * 1024;

const char* const kNoConnection = "No connection";
const char* const kNoStatus = "Could not query HTTP result status";

const char* KnownInternetText(DWORD code)
{
    switch (code) {
    case 12002: return "Internet timeout";
    case 12005: return "Invalid URL";
    case 12007: return "Name not resolved";
    case 12029: return "Failed to connect";
    case 12030: return "Connection aborted";
    case 12031: return "Connection reset";
    case 12045: return "Invalid certificate authority";
    case 12057:
        return "Unable to check whether security certificate was revoked or not. Is your system clock time correct?";
    case 12157: return "Talking HTTPS to an HTTP server?";
    case 12172: return "Internet not initialised";
    default: return nullptr;
    }
}

using Clock = std::chrono::steady_clock;

// Gives the next WinINet step on `request` what is left of the call: each step waits at most its
// receive time-out in all. False, with the time-out as the last error, when nothing is left.
bool LimitToDeadline(HINTERNET request, Clock::time_point deadline)
{
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
        SetLastError(ERROR_INTERNET_TIMEOUT);
        return false;
    }
    // Rounded up, so that a step never gives up before the deadline it was given.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    DWORD timeout = static_cast<DWORD>(std::min<long long>(left, kReceiveTimeoutMs));
    InternetSetOptionA(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    return true;
}

// Closes a request handle on every path out of a call.
struct RequestHandle {
    HINTERNET handle = nullptr;
    ~RequestHandle()
    {
        if (handle)
            InternetCloseHandle(handle);
    }
};

}  // namespace

XmlRpcClient::XmlRpcClient(const char* uri) : m_impl(std::make_unique<XmlRpcConnection>(uri)) {}

XmlRpcClient::~XmlRpcClient() = default;

bool XmlRpcClient::Execute(const char* method, const XmlRpcValue& params, XmlRpcValue& result,
                           Clock::time_point notAfter)
{
    return m_impl->Execute(method, params, result, notAfter);
}

std::string XmlRpcClient::GetError()
{
    std::string& text = m_impl->ErrorText();
    if (text.size() > kXmlRpcMaxErrorLength)
        text.resize(kXmlRpcMaxErrorLength);
    return text;
}

void XmlRpcClient::SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds call)
{
    m_impl->SetTimeouts(static_cast<unsigned long>(connect.count()), static_cast<unsigned long>(call.count()));
}

XmlRpcConnection::XmlRpcConnection(const char* uri)
{
    ParseUri(uri);
}

XmlRpcConnection::~XmlRpcConnection()
{
    if (m_connection)
        InternetCloseHandle(m_connection);
    if (m_session)
        InternetCloseHandle(m_session);
}

void XmlRpcConnection::ParseUri(const char* uri)
{
    const char* rest;
    if (strncasecmp(uri, "https://", 8) == 0) {
        m_protocol = 2;
        m_serverPort = 443;
        rest = uri + 8;
    } else if (strncasecmp(uri, "http://", 7) == 0) {
        m_protocol = 1;
        m_serverPort = 80;
        rest = uri + 7;
    } else {
        m_errorText = "The URI must begin with \"https://\" or \"http://\".";
        return;
    }
    const size_t hostLength = strcspn(rest, ":/");
    const std::string host(rest, hostLength);
    rest += hostLength;
    if (*rest == ':') {
        ++rest;
        // A port beyond 16 bits would be cut to another, valid-looking port: refuse it.
        long port = 0;
        for (; *rest >= '0' && *rest <= '9'; ++rest)
            if (port <= 65535)
                port = port * 10 + (*rest - '0');
        if (port > 65535) {
            m_protocol = 0;
            m_errorText = "The port in the URI must be a number from 0 to 65535.";
            return;
        }
        m_serverPort = static_cast<int>(port);
    }
    m_objectPath = rest;
    Connect(host.c_str());
}

bool XmlRpcConnection::Connect(const char* host)
{
    m_session = InternetOpenA("XmlRpc", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!m_session) {
        SetApiError("InternetOpen");
        return false;
    }
    m_connection = InternetConnectA(m_session, host, static_cast<INTERNET_PORT>(m_serverPort), nullptr, nullptr,
                                    INTERNET_SERVICE_HTTP, 0, reinterpret_cast<DWORD_PTR>(this));
    if (!m_connection) {
        SetApiError("InternetConnect");
        return false;
    }
    DWORD timeout = kReceiveTimeoutMs;
    InternetSetOptionA(m_session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionA(m_connection, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    return true;
}

void XmlRpcConnection::SetTimeouts(unsigned long connectMs, unsigned long callMs)
{
    // Request handles take their connect time-out from the connection handle when they are opened;
    // the receive time-out each step gets is what is left of the call (LimitToDeadline).
    DWORD connect = static_cast<DWORD>(connectMs);
    for (HINTERNET handle : {m_session, m_connection}) {
        if (handle)
            InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    }
    m_callTimeout = std::chrono::milliseconds(callMs);
}

void XmlRpcConnection::SetApiError(const char* api)
{
    const DWORD code = GetLastError();
    m_errorText = std::string(api) + " : ";
    if (const char* known = KnownInternetText(code)) {
        m_errorText += known;
        return;
    }
    char* message = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, code, 0x400, reinterpret_cast<LPSTR>(&message), 0, nullptr);
    if (length > 0 && message) {
        m_errorText.append(message, length);
    } else {
        char text[32];
        snprintf(text, sizeof text, "Error %u", static_cast<unsigned>(code));
        m_errorText += text;
    }
    if (message)
        LocalFree(message);
}

bool XmlRpcConnection::Execute(const char* method, const XmlRpcValue& params, XmlRpcValue& result,
                               Clock::time_point notAfter)
{
    // One deadline for the whole call: a peer that trickles its answer or sends interim answers
    // without end must not hold the caller longer than that, however each single wait goes.
    const Clock::time_point deadline = std::min(notAfter, Clock::now() + m_callTimeout);
    m_errorText.clear();
    if (!m_connection) {
        m_errorText = kNoConnection;
        return false;
    }
    try {
        std::ostringstream requestStream;
        try {
            params.WriteMethodCall(method, requestStream);
        } catch (const XmlRpcException& e) {
            m_errorText = e.GetMessage();
            return false;
        }
        const std::string request = requestStream.str();

        const char* acceptTypes[] = {"text/*", nullptr};
        DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
        if (m_protocol != 1)
            flags |= INTERNET_FLAG_SECURE;
        RequestHandle call;
        call.handle = HttpOpenRequestA(m_connection, "POST", m_objectPath.c_str(), "HTTP/1.0", nullptr, acceptTypes,
                                       flags, reinterpret_cast<DWORD_PTR>(this));
        if (!call.handle) {
            SetApiError("HttpOpenRequest");
            return false;
        }
        char header[96];
        snprintf(header, sizeof header, "Content-Type: text/xml\r\nContent-length: %zu", request.size());
        HttpAddRequestHeadersA(call.handle, header, static_cast<DWORD>(strlen(header)), HTTP_ADDREQ_FLAG_ADD);
        if (!LimitToDeadline(call.handle, deadline) ||
            !HttpSendRequestA(call.handle, nullptr, 0, const_cast<char*>(request.data()),
                              static_cast<DWORD>(request.size()))) {
            SetApiError("HttpSendRequest");
            return false;
        }

        std::string body;
        if (!ReadResponse(call.handle, body, deadline))
            return false;
        const bool tooLarge = body.size() > kMaxResponseBytes;

        DWORD status = 0;
        DWORD statusSize = sizeof status;
        if (!HttpQueryInfoA(call.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize,
                            nullptr)) {
            m_errorText = kNoStatus;
            return false;
        }
        if (status != 200) {
            DWORD length = 0;
            HttpQueryInfoA(call.handle, HTTP_QUERY_STATUS_TEXT, nullptr, &length, nullptr);
            std::vector<char> text(length + 1);
            DWORD size = length + 1;
            if (HttpQueryInfoA(call.handle, HTTP_QUERY_STATUS_TEXT, text.data(), &size, nullptr))
                m_errorText = "Low level (HTTP) error: " + std::to_string(status) + " " + text.data();
            else
                m_errorText = kNoStatus;
            return false;
        }
        if (tooLarge) {
            m_errorText = "Invalid XMLRPC response: content size exceeds " + std::to_string(kMaxResponseBytes) + " bytes";
            return false;
        }
        if (body.empty()) {
            m_errorText = "Invalid XMLRPC response: content size is 0";
            return false;
        }
        ReadResult(body, method, result);
    } catch (const std::bad_alloc&) {
        m_errorText = "Out of memory";
    }
    return m_errorText.empty();
}

// Reads the body into `body`. The buffer grows geometrically and stops one byte beyond the
// limit, which tells the caller the response was too large. Another failure of a read is left for
// the steps after it to report or replace; the call's deadline is not: a body cut off there would
// otherwise come out as whatever its first part parses to.
bool XmlRpcConnection::ReadResponse(void* request, std::string& body, Clock::time_point deadline)
{
    for (;;) {
        DWORD available = 0;
        if (!LimitToDeadline(request, deadline) ||
            !InternetQueryDataAvailable(request, &available, 0, reinterpret_cast<DWORD_PTR>(this))) {
            const bool timedOut = GetLastError() == ERROR_INTERNET_TIMEOUT;
            SetApiError("InternetQueryDataAvailable");
            return !timedOut;
        }
        if (available == 0)
            return true;
        const std::size_t received = body.size();
        const std::size_t wanted = std::min<std::size_t>(available, kMaxResponseBytes + 1 - received);
        if (received + wanted > body.capacity())
            body.reserve(std::max(received + wanted, body.capacity() * 2));
        body.resize(received + wanted);
        DWORD read = 0;
        if (!InternetReadFile(request, &body[received], static_cast<DWORD>(wanted), &read)) {
            body.resize(received);
            SetApiError("InternetReadFile");
            return true;
        }
        body.resize(received + read);
        if (body.size() > kMaxResponseBytes)
            return true;
    }
}

void XmlRpcConnection::ReadResult(const std::string& body, const char* method, XmlRpcValue& result)
{
    // A read failure that came first: a parse failure's text takes its place, and the description
    // of the answer keeps it.
    const std::string readFailure = m_errorText;
    try {
        if (result.ParseMethodResponse(body.c_str()))
            return;
        // A fault fails the call even when its text is empty or missing.
        XmlRpcValue faultString = result["faultString"];
        if (faultString.GetType() == XmlRpcValue::String && faultString.AsText()[0] != '\0')
            m_errorText = faultString.AsText();
        else
            m_errorText = "unspecified error";
    } catch (const XmlRpcException& e) {
        // A document that ends right behind its first or second tag is thrown with the empty text
        // after that tag; the call must fail all the same, with a read failure's text if one came first.
        const std::string message = e.GetMessage();
        if (!message.empty())
            m_errorText = message;
        else if (m_errorText.empty())
            m_errorText = "Invalid XMLRPC response: the document ends early";
        // What came, so that a cut-off or foreign answer can be told from a broken one.
        m_errorText += " (the answer to " + std::string(method) + ", " + std::to_string(body.size()) + " bytes";
        if (!readFailure.empty() && !message.empty())
            m_errorText += ", cut off by " + readFailure;
        m_errorText += ": " + QuotedExcerpt(body) + ")";
    }
}
