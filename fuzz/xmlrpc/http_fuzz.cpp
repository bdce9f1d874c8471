// libFuzzer target: the raw bytes a peer answers a call with (status line, headers, interim answers,
// chunked and length-delimited bodies, cut-off answers), written by a loopback peer and read by the
// WinINet calls and by XmlRpcClient.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "XmlRpcClient.h"
#include "answering_peer.h"
#include "fuzz_check.h"
#include "wininet.h"

namespace {

// Long enough for any loaded machine; the peer always closes, so nothing ever waits this long.
constexpr std::chrono::milliseconds kWait(10000);

std::string GoodAnswer()
{
    const std::string body = "<?xml version=\"1.0\"?>\n<methodResponse><params><param><value>ok</value></param>"
                             "</params></methodResponse>\n";
    return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

AnsweringPeer& Peer()
{
    static AnsweringPeer peer;
    return peer;
}

std::string Written(const XmlRpcValue& value)
{
    std::ostringstream out;
    value.WriteXml(out);
    return out.str();
}

std::string Uri()
{
    return "http://127.0.0.1:" + std::to_string(Peer().port()) + "/RPC2";
}

// What one request yields through the WinINet calls: status, reason, body and the error that
// ended the body (0 for its regular end).
struct Reading {
    bool sent = false;
    DWORD sendError = 0;
    DWORD status = 0;
    std::string reason;
    std::string body;
    DWORD bodyError = 0;
    bool operator==(const Reading& other) const
    {
        return sent == other.sent && sendError == other.sendError && status == other.status &&
               reason == other.reason && body == other.body && bodyError == other.bodyError;
    }
};

// One POST on its own handles; the body read in pieces of at most `piece` bytes, asking how much is
// there first when `askFirst`.
Reading ReadOnce(std::size_t piece, bool askFirst)
{
    Reading reading;
    HINTERNET session = InternetOpenA("XmlRpc", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET connection = InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(Peer().port()),
                                            nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    CHECK(session && connection);
    DWORD wait = static_cast<DWORD>(kWait.count());
    CHECK(InternetSetOptionA(connection, INTERNET_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait));
    CHECK(InternetSetOptionA(connection, INTERNET_OPTION_CONNECT_TIMEOUT, &wait, sizeof wait));
    const char* acceptTypes[] = {"text/*", nullptr};
    HINTERNET request = HttpOpenRequestA(connection, "POST", "/RPC2", "HTTP/1.0", nullptr, acceptTypes,
                                         INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION, 0);
    CHECK(request != nullptr);
    static const char kBody[] = "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>m</methodName>\r\n<params>"
                                "</params></methodCall>\r\n";
    reading.sent = HttpSendRequestA(request, nullptr, 0, const_cast<char*>(kBody), sizeof kBody - 1) != FALSE;
    if (!reading.sent) {
        reading.sendError = GetLastError();
    } else {
        std::vector<char> buffer(piece);
        for (;;) {
            DWORD wanted = static_cast<DWORD>(piece);
            if (askFirst) {
                DWORD available = 0;
                if (!InternetQueryDataAvailable(request, &available, 0, 0)) {
                    reading.bodyError = GetLastError();
                    break;
                }
                if (available == 0)
                    break;
                if (available < wanted)
                    wanted = available;
            }
            DWORD read = 0;
            if (!InternetReadFile(request, buffer.data(), wanted, &read)) {
                reading.bodyError = GetLastError();
                break;
            }
            CHECK(read <= wanted);
            if (read == 0)
                break;
            reading.body.append(buffer.data(), read);
        }
        DWORD size = sizeof reading.status;
        CHECK(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &reading.status, &size,
                             nullptr));
        // The status text as the client asks for it: its length first, then the text.
        DWORD length = 0;
        CHECK(!HttpQueryInfoA(request, HTTP_QUERY_STATUS_TEXT, nullptr, &length, nullptr));
        CHECK(GetLastError() == ERROR_INSUFFICIENT_BUFFER && length >= 1);
        std::vector<char> text(length);
        DWORD textSize = length;
        CHECK(HttpQueryInfoA(request, HTTP_QUERY_STATUS_TEXT, text.data(), &textSize, nullptr));
        CHECK(textSize == length - 1 && text[textSize] == '\0');
        reading.reason.assign(text.data(), textSize);
    }
    CHECK(InternetCloseHandle(request));
    CHECK(InternetCloseHandle(connection));
    CHECK(InternetCloseHandle(session));
    return reading;
}

// The answer through XmlRpcClient, which must succeed exactly when the WinINet calls read a whole
// body under status 200 that is a normal response; then a good answer to the same client, which
// must not be troubled by what the first one left behind.
void ThroughTheClient(const std::string& answer)
{
    XmlRpcClient client(Uri().c_str());
    client.SetTimeouts(kWait, kWait);
    XmlRpcValue params;
    params[0] = XmlRpcValue(7);
    params[1] = XmlRpcValue("text");
    XmlRpcValue result;
    Peer().SetAnswer(answer);
    const bool ok = client.Execute("fuzz.call", params, result);
    const std::string error = client.GetError();
    CHECK(ok == error.empty());
    CHECK(error.size() <= 1254);

    const Reading reading = ReadOnce(64 * 1024, true);
    XmlRpcValue expected;
    bool normal = false;
    if (reading.sent && reading.status == 200 && reading.bodyError == 0) {
        try {
            normal = expected.ParseMethodResponse(reading.body.c_str());
        } catch (const XmlRpcException&) {
        }
    }
    CHECK(ok == normal);
    if (ok)
        CHECK(Written(result) == Written(expected));

    Peer().SetAnswer(GoodAnswer());
    XmlRpcValue second;
    CHECK(client.Execute("fuzz.call", params, second));
    CHECK(client.GetError().empty());
    CHECK(second.GetType() == XmlRpcValue::String && strcmp(second.AsText(), "ok") == 0);
}

// The answer read through the WinINet calls twice, in small pieces and then as it comes: the
// pieces must make up the same body, ended the same way.
void ThroughTheCalls(const std::string& answer, std::size_t piece)
{
    Peer().SetAnswer(answer);
    const Reading small = ReadOnce(piece, false);
    const Reading whole = ReadOnce(64 * 1024, true);
    CHECK(small == whole);
}

}  // namespace

// The first byte chooses: even gives the rest to XmlRpcClient, odd to the WinINet calls, read in
// pieces of 1 to 16 bytes (from the first byte's upper bits).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0)
        ThroughTheClient(answer);
    else
        ThroughTheCalls(answer, (data[0] >> 1) % 16 + 1);
    return 0;
}
