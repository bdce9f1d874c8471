// The XML-RPC transport: URIs, HTTP answers, connection failures, kept connections and two clients on
// two threads.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "XmlRpcClient.h"
#include "XmlRpcConnection.h"
#include "peer.h"
#include "polling.h"
#include "subprocess.h"
#include "wininet.h"

namespace {

const char* const kTimeoutCap = "SCANNER_WININET_TIMEOUT_CAP_MS";

std::string Call(XmlRpcClient& client, const XmlRpcValue& params = XmlRpcValue(), XmlRpcValue* out = nullptr)
{
    XmlRpcValue result;
    const bool ok = client.Execute("echo", params, result);
    const std::string error = client.GetError();
    EXPECT_EQ(ok, error.empty()) << error;
    if (out)
        *out = result;
    return error;
}

// What the error text adds behind the reader's own text for an answer that cannot be read: the call,
// the answer's size, the read failure that cut it off (if any) and its beginning.
std::string AnswerNote(const std::string& body, const std::string& cutOffBy = "")
{
    return " (the answer to echo, " + std::to_string(body.size()) + " bytes" +
           (cutOffBy.empty() ? "" : ", cut off by " + cutOffBy) + ": " + QuotedExcerpt(body) + ")";
}

// What http_misbehave.py saw of the calls to one path.
struct Seen {
    int requests = -1;
    int connections = -1;
    int closed = -1;  // connections that the peer has seen closed (by either side)
};

class Misbehaving : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_bodies = new TempDir();
        s_peer = new PythonPeer("sim/http_misbehave.py", {"--dir", s_bodies->path()});
    }
    static void TearDownTestSuite()
    {
        delete s_peer;
        delete s_bodies;
    }
    static std::string Uri(const std::string& path) { return s_peer->Uri(path); }
    static std::string Body(const std::string& name, const std::string& text)
    {
        WriteFile(*s_bodies / name, text);
        return Uri("/file/" + name);
    }
    // `answer` is the whole answer, status line and headers included.
    static std::string Raw(const std::string& name, const std::string& answer)
    {
        WriteFile(*s_bodies / name, answer);
        return Uri("/raw/" + name);
    }
    static Seen SeenFor(const std::string& path)
    {
        XmlRpcClient client(Uri("/seen" + path).c_str());
        XmlRpcValue result;
        if (!client.Execute("seen", XmlRpcValue(), result) || result.GetType() != XmlRpcValue::Struct) {
            ADD_FAILURE() << "/seen" << path << ": " << client.GetError();
            return {};
        }
        return {result["requests"].AsInt(), result["connections"].AsInt(), result["closed"].AsInt()};
    }
    static TempDir* s_bodies;
    static PythonPeer* s_peer;
};
TempDir* Misbehaving::s_bodies = nullptr;
PythonPeer* Misbehaving::s_peer = nullptr;

const std::string kDeclaration = "<?xml version=\"1.0\"?>\n";

std::string FaultBody(const std::string& members)
{
    return kDeclaration + "<methodResponse><fault><value><struct>" + members + "</struct></value></fault></methodResponse>";
}

}  // namespace

TEST(XmlRpcUri, SchemesPortsAndPaths)
{
    const struct {
        const char* uri;
        int protocol;
        int port;
        const char* path;
        const char* error;
    } cases[] = {
        {"HTTP://127.0.0.1:8080/RPC2", 1, 8080, "/RPC2", ""},
        {"http://localhost/RPC2", 1, 80, "/RPC2", ""},
        {"https://localhost", 2, 443, "", ""},
        {"http://127.0.0.1:abc/x", 1, 0, "abc/x", ""},
        {"http://127.0.0.1:65535", 1, 65535, "", ""},
        // A port beyond 16 bits is refused, not cut to another port (65616 would become 80).
        {"http://127.0.0.1:65616/RPC2", 0, 80, "", "The port in the URI must be a number from 0 to 65535."},
        {"http://127.0.0.1:99999999999999999999/RPC2", 0, 80, "", "The port in the URI must be a number from 0 to 65535."},
        {"ftp://127.0.0.1/", 0, 0, "", "The URI must begin with \"https://\" or \"http://\"."},
    };
    for (const auto& c : cases) {
        XmlRpcConnection connection(c.uri);
        EXPECT_EQ(connection.Protocol(), c.protocol) << c.uri;
        EXPECT_EQ(connection.ServerPort(), c.port) << c.uri;
        EXPECT_EQ(connection.ObjectPath(), c.path) << c.uri;
        EXPECT_EQ(connection.ErrorText(), c.error) << c.uri;
        if (*c.error) {
            XmlRpcClient client(c.uri);
            EXPECT_EQ(client.GetError(), c.error);
            EXPECT_EQ(Call(client), "No connection");
        }
    }
}

TEST_F(Misbehaving, HttpAnswersBecomeErrorTexts)
{
    const std::string longText(3000, 'y');
    const std::string html = "<!DOCTYPE html>\n<html><head><title>x</title></head><body>nope</body></html>";
    const std::string faultString = kDeclaration + "<methodResponse><fault><value>x</value></fault></methodResponse>";
    const struct {
        std::string uri;
        std::string error;
    } cases[] = {
        {Uri("/status/404/Not%20Found"), "Low level (HTTP) error: 404 Not Found"},
        {Uri("/status/500/Scanner%20on%20fire"), "Low level (HTTP) error: 500 Scanner on fire"},
        {Uri("/redirect"), "Low level (HTTP) error: 302 Found"},
        {Body("empty", ""), "Invalid XMLRPC response: content size is 0"},
        {Body("html", html),
         "It looks like you've configured the wrong URL. That URL is sending us HTML text, whereas we need RPC data." +
             AnswerNote(html)},
        {Body("long", "<p>" + longText), longText.substr(0, 1254)},
        {Body("fault-int", FaultBody("<member><name>faultString</name><value><int>3</int></value></member>")),
         "unspecified error"},
        {Body("fault-missing", FaultBody("<member><name>faultCode</name><value><int>3</int></value></member>")),
         "unspecified error"},
        {Body("fault-string", faultString), "type error: expected a struct" + AnswerNote(faultString)},
        {Body("ok", kDeclaration + "<methodResponse><params><param><value>ok</value></param></params></methodResponse>"), ""},
        // A document that ends behind its first or second tag is no result.
        {Body("declaration-only", kDeclaration),
         "Invalid XMLRPC response: the document ends early" + AnswerNote(kDeclaration)},
        {Body("one-tag", "<methodResponse>"),
         "Invalid XMLRPC response: the document ends early" + AnswerNote("<methodResponse>")},
        // The body breaks off at a bad chunk size right behind the declaration: the read failure tells why.
        {Raw("bad-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n16\r\n" + kDeclaration + "\r\nzz\r\n"),
         "InternetQueryDataAvailable : The server returned an invalid or unrecognized response." +
             AnswerNote(kDeclaration)},
        {Uri("/chunked"), ""},
        {Uri("/continue"), ""},
        // The body ends at Content-Length although the server keeps the connection open.
        {Uri("/keepalive"), ""},
    };
    for (const auto& c : cases) {
        XmlRpcClient client(c.uri.c_str());
        XmlRpcValue result;
        EXPECT_EQ(Call(client, XmlRpcValue(), &result), c.error) << c.uri;
        if (c.error.empty()) {
            EXPECT_EQ(result.AsString(), "ok") << c.uri;
        }
    }
}

TEST_F(Misbehaving, KeepAliveServerAnswersThreeCallsQuickly)
{
    XmlRpcClient client(Uri("/keepalive").c_str());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Call(client), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(Misbehaving, OversizedResponseIsRefused)
{
    XmlRpcClient client(Uri("/big/" + std::to_string(17 * 1024 * 1024)).c_str());
    EXPECT_EQ(Call(client), "Invalid XMLRPC response: content size exceeds 16777216 bytes");
    XmlRpcClient fits(Uri("/big/" + std::to_string(15 * 1024 * 1024)).c_str());
    EXPECT_EQ(Call(fits), "");
}

TEST_F(Misbehaving, WaitsAreBoundedPerWait)
{
    ScopedEnv cap(kTimeoutCap, "700");
    const struct {
        std::string uri;
        std::string error;
    } cases[] = {
        {Uri("/stall/5"), "HttpSendRequest : Internet timeout"},
        // Five pieces 300 ms apart take longer than one time-out, but no single wait does.
        {Uri("/drip/5/300"), ""},
        // A body cut short by the server ends the call with what arrived, not with a hang; the text
        // shows what came and what cut it off.
        {Uri("/short"), "<?xml vers" + AnswerNote("<?xml vers", "InternetQueryDataAvailable : Connection aborted")},
    };
    for (const auto& c : cases) {
        XmlRpcClient client(c.uri.c_str());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Call(client), c.error) << c.uri;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.uri;
    }
}

// One deadline for the whole call: a peer that trickles its answer or sends interim answers without
// end fails the call there, however short each of its pauses; one that answers within it is heard.
TEST_F(Misbehaving, OneDeadlinePerCall)
{
    const std::chrono::milliseconds bound(1000);
    const struct {
        std::string uri;
        std::string error;
    } cases[] = {
        {Uri("/trickle/20"), "HttpSendRequest : Internet timeout"},  // about 220 bytes: 4.4 s
        {Uri("/continue-forever/100"), "HttpSendRequest : Internet timeout"},
        {Uri("/trickle-body/20"), "InternetQueryDataAvailable : Internet timeout"},
        // Five pieces 300 ms apart: no single wait is long, all of them together are.
        {Uri("/drip/5/300"), "InternetQueryDataAvailable : Internet timeout"},
        {Uri("/drip/5/100"), ""},
    };
    for (const auto& c : cases) {
        XmlRpcClient client(c.uri.c_str());
        client.SetTimeouts(bound, bound);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Call(client), c.error) << c.uri;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!c.error.empty()) {
            EXPECT_GE(took.count(), 0.95) << c.uri << ": ended before its deadline";
        }
        // The bound and a margin for a loaded machine.
        EXPECT_LT(took.count(), 2.5) << c.uri;
    }
}

TEST_F(Misbehaving, ACallEndsByItsCallersDeadline)
{
    XmlRpcClient client(Uri("/stall/5").c_str());  // the call's own bound: 999 s
    XmlRpcValue result;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Execute("echo", XmlRpcValue(), result, start + std::chrono::milliseconds(500)));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(client.GetError(), "HttpSendRequest : Internet timeout");
    EXPECT_GE(took.count(), 0.45);
    EXPECT_LT(took.count(), 2.0);
}

TEST_F(Misbehaving, ResetAgainstALargeRequestIsAnErrorNotASignal)
{
    XmlRpcClient client(Uri("/reset").c_str());
    XmlRpcValue params;
    params[0] = std::string(20 * 1024 * 1024, 'x').c_str();
    const std::string error = Call(client, params);
    EXPECT_TRUE(error == "HttpSendRequest : Connection reset" || error == "HttpSendRequest : Connection aborted") << error;
    // Still alive, and the client still works for another call.
    XmlRpcClient good(Body("ok2", kDeclaration + "<methodResponse><params><param><value>ok</value></param></params></methodResponse>").c_str());
    EXPECT_EQ(Call(good), "");
}

TEST(XmlRpcConnectionFailures, RefusedAndUnresolved)
{
    // A socket bound but not listening: nothing accepts on its port.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/RPC2";
    // A 64-character label is refused by the resolver itself: no query leaves the machine.
    const std::string unresolved = "http://" + std::string(64, 'a') + ".invalid/RPC2";

    const struct {
        std::string uri;
        std::string error;
    } cases[] = {
        {refused, "HttpSendRequest : Failed to connect"},
        {unresolved, "HttpSendRequest : Name not resolved"},
        {"https://127.0.0.1:1/RPC2", "HttpSendRequest : The request is not supported."},
    };
    for (const auto& c : cases) {
        XmlRpcClient client(c.uri.c_str());
        EXPECT_EQ(client.GetError(), "") << c.uri;  // construction does no network I/O
        EXPECT_EQ(Call(client), c.error) << c.uri;
    }
    close(fd);
}

// A listener whose accept queue is full drops further connection attempts, so connect hangs
// as it would towards a silent host; the stand-in's own connect time-out ends the wait.
TEST(XmlRpcConnectionFailures, ConnectHangIsBounded)
{
    ScopedEnv cap(kTimeoutCap, "700");
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    XmlRpcClient client(("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/RPC2").c_str());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(client), "HttpSendRequest : Internet timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (int fd : fillers)
        close(fd);
    close(listener);
}

// Two clients on two threads share nothing; ThreadSanitizer checks the stand-in's handle table
// and the per-thread error codes.
TEST(XmlRpcThreads, TwoClientsOnTwoThreads)
{
    PythonPeer peer("sim/xmlrpc_peer.py");
    auto work = [&peer](int id, int* failures) {
        XmlRpcClient client(peer.Uri().c_str());
        XmlRpcClient other(peer.Uri().c_str());
        for (int i = 0; i < 40; ++i) {
            XmlRpcValue params, result;
            params[0] = id * 1000 + i;
            if (!client.Execute("echo", params, result) || result.AsInt() != id * 1000 + i)
                ++*failures;
            if (other.Execute("no_such_method", params, result) || other.GetError().empty())
                ++*failures;
        }
    };
    int failures[2] = {0, 0};
    std::thread a(work, 1, &failures[0]);
    std::thread b(work, 2, &failures[1]);
    a.join();
    b.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
}

// A client asks for keep-alive on every call; a peer that grants it carries all of them over one
// connection, which the client closes when it goes, even with a process started meanwhile alive.
TEST_F(Misbehaving, ManyCallsGoOverOneKeptConnection)
{
    const std::string path = "/keepalive/many";
    std::unique_ptr<ChildProcess> child;
    {
        XmlRpcClient client(Uri(path).c_str());
        ASSERT_EQ(Call(client), "");
        child = std::make_unique<ChildProcess>(std::vector<std::string>{"sleep", "60"});
        for (int i = 1; i < 50; ++i) {
            XmlRpcValue result;
            ASSERT_EQ(Call(client, XmlRpcValue(), &result), "") << "call " << i;
            EXPECT_EQ(result.AsString(), "ok");
        }
        const Seen seen = SeenFor(path);
        EXPECT_EQ(seen.requests, 50);
        EXPECT_EQ(seen.connections, 1);
        EXPECT_EQ(seen.closed, 0) << "the client keeps its connection between calls";
    }
    EXPECT_TRUE(WaitUntil([&] { return SeenFor(path).closed == 1; }, 10)) << "the client's end closes its connection";

    XmlRpcClient headers(Uri("/headers").c_str());
    XmlRpcValue result;
    ASSERT_EQ(Call(headers, XmlRpcValue(), &result), "");
    EXPECT_NE(result.AsString().find("Connection: Keep-Alive\n"), std::string::npos) << result.AsString();
}

// A peer may close a kept connection while it lies idle: noticed before the send (its end of stream,
// or an answer nobody asked for, has arrived), or only at the send (the request goes out, the
// connection closes or resets without an answer). Either way the call goes over a new connection and
// succeeds.
TEST_F(Misbehaving, ACallAfterThePeerClosedTheKeptConnectionGoesOverANewOne)
{
    const struct {
        std::string path;
        int calls;
        bool closeSeenFirst;  // the peer's close has arrived before each further call
        int requests;
        int connections;
    } cases[] = {
        {"/idle-close/a", 3, true, 3, 3},
        {"/idle-408/a", 2, true, 2, 2},
        {"/drop-second/a", 2, false, 3, 2},
        {"/reset-second/a", 2, false, 3, 2},
    };
    for (const auto& c : cases) {
        XmlRpcClient client(Uri(c.path).c_str());
        for (int i = 0; i < c.calls; ++i) {
            if (c.closeSeenFirst && i > 0) {
                ASSERT_TRUE(WaitUntil([&] { return SeenFor(c.path).closed == i; }, 10)) << c.path;
            }
            XmlRpcValue result;
            EXPECT_EQ(Call(client, XmlRpcValue(), &result), "") << c.path << " call " << i;
            EXPECT_EQ(result.AsString(), "ok") << c.path << " call " << i;
        }
        const Seen seen = SeenFor(c.path);
        EXPECT_EQ(seen.requests, c.requests) << c.path;
        EXPECT_EQ(seen.connections, c.connections) << c.path;
    }
}

// Once any byte of an answer has come over the kept connection the request was heard: it is not sent
// again, and the call fails with what the transport saw.
TEST_F(Misbehaving, NoSecondSendOnceAnAnswerHasBegun)
{
    const struct {
        const char* kind;
        std::string error;
    } cases[] = {
        {"status", "HttpSendRequest : Connection aborted"},
        {"header", "HttpSendRequest : Connection aborted"},
        {"interim", "HttpSendRequest : The server returned an invalid or unrecognized response."},
        // The body's first half, cut: the reading ends there and what arrived is read as the answer.
        {"body", "Expecting tag: </value>" +
                     AnswerNote("<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value><",
                                "InternetQueryDataAvailable : Connection aborted")},
    };
    for (const auto& c : cases) {
        const std::string path = std::string("/cut-second/") + c.kind;
        XmlRpcClient client(Uri(path).c_str());
        EXPECT_EQ(Call(client), "") << path;
        EXPECT_EQ(Call(client), c.error) << path;
        const Seen seen = SeenFor(path);
        EXPECT_EQ(seen.requests, 2) << path;
        EXPECT_EQ(seen.connections, 1) << path;
    }
}

// An answer that does not grant keep-alive ends the connection's use, even where the peer would
// read on: HTTP/1.0 without "Connection: keep-alive", or HTTP/1.1 with "Connection: close".
TEST_F(Misbehaving, APeerThatDoesNotGrantKeepAliveGetsAConnectionPerCall)
{
    for (const char* path : {"/says-close/1.0", "/says-close/1.1"}) {
        XmlRpcClient client(Uri(path).c_str());
        for (int i = 0; i < 3; ++i) {
            XmlRpcValue result;
            EXPECT_EQ(Call(client, XmlRpcValue(), &result), "") << path << " call " << i;
            EXPECT_EQ(result.AsString(), "ok") << path << " call " << i;
        }
        const Seen seen = SeenFor(path);
        EXPECT_EQ(seen.requests, 3) << path;
        EXPECT_EQ(seen.connections, 3) << path;
    }
}

// Python's stock server answers HTTP/1.0 and closes after every answer: each call connects anew.
TEST(XmlRpcKeptConnection, PythonsStockServerThatClosesStillAnswersEveryCall)
{
    PythonPeer peer("sim/xmlrpc_peer.py");
    XmlRpcClient client(peer.Uri().c_str());
    for (int i = 0; i < 20; ++i) {
        XmlRpcValue params, result;
        params[0] = i;
        ASSERT_TRUE(client.Execute("echo", params, result)) << "call " << i << ": " << client.GetError();
        EXPECT_EQ(result.AsInt(), i);
    }
}

namespace {

// One POST through the WinINet calls, its body read whole; the status, or 0 when a step failed.
DWORD Post(HINTERNET connection, const std::string& path, DWORD flags, std::string* body = nullptr,
           bool closeConnectionFirst = false)
{
    const char* accept[] = {"text/*", nullptr};
    HINTERNET request = HttpOpenRequestA(connection, "POST", path.c_str(), "HTTP/1.0", nullptr, accept, flags, 0);
    if (!request)
        return 0;
    const std::string call = "<?xml version=\"1.0\"?><methodCall><methodName>x</methodName><params/></methodCall>";
    DWORD status = 0;
    if (HttpSendRequestA(request, nullptr, 0, const_cast<char*>(call.data()), static_cast<DWORD>(call.size()))) {
        if (closeConnectionFirst)
            InternetCloseHandle(connection);
        std::string text;
        DWORD available = 0;
        char block[4096];
        while (InternetQueryDataAvailable(request, &available, 0, 0) && available > 0) {
            DWORD read = 0;
            if (!InternetReadFile(request, block, std::min<DWORD>(available, sizeof block), &read))
                break;
            text.append(block, read);
        }
        DWORD size = sizeof status;
        HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
        if (body)
            *body = text;
    }
    InternetCloseHandle(request);
    return status;
}

}  // namespace

// Requests without INTERNET_FLAG_KEEP_CONNECTION ask for nothing and use a connection each, even when
// the peer would keep it; a kept connection whose handle closed while its request ran closes too.
TEST_F(Misbehaving, OnlyRequestsWithTheKeepFlagShareAConnection)
{
    HINTERNET session = InternetOpenA("XmlRpc", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    HINTERNET connection =
        InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(s_peer->port()), nullptr, nullptr,
                         INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(connection, nullptr);

    std::string headers;
    EXPECT_EQ(Post(connection, "/headers", INTERNET_FLAG_NO_CACHE_WRITE, &headers), 200u);
    EXPECT_EQ(headers.find("Connection"), std::string::npos) << headers;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Post(connection, "/keepalive/plain", INTERNET_FLAG_NO_CACHE_WRITE), 200u);
    EXPECT_TRUE(WaitUntil([&] { return SeenFor("/keepalive/plain").closed == 3; }, 10));
    EXPECT_EQ(SeenFor("/keepalive/plain").connections, 3);

    const DWORD keep = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Post(connection, "/keepalive/kept", keep), 200u);
    EXPECT_EQ(SeenFor("/keepalive/kept").connections, 1);
    EXPECT_EQ(SeenFor("/keepalive/kept").closed, 0);
    // The connection handle goes while a request over its kept connection still reads: the
    // connection has no handle left to stay with, and closes with the request.
    EXPECT_EQ(Post(connection, "/keepalive/orphan", keep, nullptr, true), 200u);
    EXPECT_EQ(SeenFor("/keepalive/orphan").connections, 1);
    EXPECT_TRUE(WaitUntil([&] { return SeenFor("/keepalive/kept").closed == 1; }, 10));
    InternetCloseHandle(session);
}

// Each wait for body bytes gets what is left of the call, not what was left when the request went:
// a peer that sends a piece just before the deadline and then stalls fails the call at the deadline.
TEST_F(Misbehaving, ABodyWaitEndsByTheCallsDeadline)
{
    const std::chrono::milliseconds bound(2000);
    XmlRpcClient client(Uri("/drip/2/1900").c_str());  // the header at once, a piece at 1.9 s and 3.8 s
    client.SetTimeouts(bound, bound);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(client), "InternetQueryDataAvailable : Internet timeout");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took.count(), 1.95);
    // The bound and a margin for a loaded machine, well short of the second piece.
    EXPECT_LT(took.count(), 3.2);
}

// Each client keeps its own connection whichever thread calls it: two clients on two threads, and a
// third that both threads take turns on (as the stage relay's callers do under its lock).
// ThreadSanitizer checks the hand-over of a kept connection from one thread's call to the next's.
TEST_F(Misbehaving, KeptConnectionsOnSeveralThreads)
{
    XmlRpcClient shared(Uri("/keepalive/shared").c_str());
    std::mutex sharedTurn;
    auto work = [&](const std::string& path, int* failures) {
        XmlRpcClient own(Uri(path).c_str());
        for (int i = 0; i < 40; ++i) {
            XmlRpcValue result;
            if (!own.Execute("echo", XmlRpcValue(), result) || result.AsString() != "ok")
                ++*failures;
            std::lock_guard<std::mutex> turn(sharedTurn);
            if (!shared.Execute("echo", XmlRpcValue(), result) || result.AsString() != "ok")
                ++*failures;
        }
    };
    int failures[2] = {0, 0};
    std::thread a(work, "/keepalive/thread-a", &failures[0]);
    std::thread b(work, "/keepalive/thread-b", &failures[1]);
    a.join();
    b.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    for (const char* path : {"/keepalive/thread-a", "/keepalive/thread-b", "/keepalive/shared"}) {
        const Seen seen = SeenFor(path);
        EXPECT_EQ(seen.requests, std::string(path) == "/keepalive/shared" ? 80 : 40) << path;
        EXPECT_EQ(seen.connections, 1) << path;
    }
}
