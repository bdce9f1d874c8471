// The WinINet-shaped functions: handle bookkeeping and error codes over HttpExchange.
#include "wininet.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include <strings.h>

#include "http_exchange.h"

namespace {

// Turns WinINet-style calls into HTTP exchanges: a session yields connections, a connection yields
// requests, and each new handle copies its parent's time-outs. Handles travel as bare pointers, so
// the calls that take one first look it up in a mutex-guarded set. Sending a request builds its
// header text and creates its exchange; the query and read calls need that exchange. Closing a
// request may pass its TCP connection to the connection handle, where the next keep-alive request
// picks it up. A failed handle call leaves its code in this per-thread variable, and a successful
// one does not clear it.
thread_local DWORD t_lastError = 0;

// The waits of a real WinINet are long (the client asks for 999000 ms per receive); tests cap
// them through this variable so a stalled peer fails in seconds. Not meant for production use.
const char* const kTimeoutCapVariable = "SCANNER_WININET_TIMEOUT_CAP_MS";
constexpr DWORD kDefaultConnectTimeoutMs = 30000;
constexpr DWORD kDefaultReceiveTimeoutMs = 60000;

// With the variable at 5000, a wait of 999000 becomes 5000 and one of 2000 stays as it is. Unset,
// zero, negative or non-numeric text leaves the wait unchanged, since strtol gives 0 when it finds
// no number.
std::chrono::milliseconds Capped(DWORD milliseconds)
{
    DWORD result = milliseconds;
    if (const char* cap = getenv(kTimeoutCapVariable)) {
        const long value = strtol(cap, nullptr, 10);
        if (value > 0)
            result = std::min<DWORD>(result, static_cast<DWORD>(std::min<long>(value, UINT32_MAX)));
    }
    return std::chrono::milliseconds(result);
}

// The tag is compared before a looked-up Handle is cast to its derived type. Sessions have no type
// of their own and are plain Handle objects.
enum class Kind { Session, Connection, Request };

struct Handle {
    explicit Handle(Kind k) : kind(k) {}
    // InternetCloseHandle deletes through a Handle pointer; the virtual destructor is what lets a
    // kept connection or an exchange be released with it.
    virtual ~Handle() = default;
    Kind kind;
    // Copied into child handles when they are made, so a later change here does not reach children
    // that already exist.
    DWORD connectTimeoutMs = kDefaultConnectTimeoutMs;
    DWORD receiveTimeoutMs = kDefaultReceiveTimeoutMs;
};

struct Connection : Handle {
    Connection() : Handle(Kind::Connection) {}
    // Requests copy host and port, so they can still be sent after this handle has been closed.
    std::string host;
    INTERNET_PORT port = 0;
    // Tells this handle from a later one at the same address, for the requests made from it.
    std::uint64_t serial = 0;
    // The TCP connection that a request with INTERNET_FLAG_KEEP_CONNECTION left open for the next
    // one; owned by this handle and closed with it. Guarded by g_handlesMutex.
    HttpExchange::KeptLink kept;
};

struct Request : Handle {
    Request() : Handle(Kind::Request) {}
    // The connection handle it was made from (which may be closed first), and that handle's serial.
    HINTERNET parent = nullptr;
    std::uint64_t parentSerial = 0;
    // Governs both ends of reuse: whether the send takes the parent's kept connection, and whether
    // closing offers this one back.
    bool keepConnection = false;
    std::string host;
    INTERNET_PORT port = 0;
    std::string verb;
    std::string path;
    std::string version;
    std::string accept;
    // Whole lines, each ending in CR LF, so further lines can be appended directly.
    std::string extraHeaders;
    bool secure = false;
    // Null until a send starts and again after one fails. A non-null value marks the request as
    // sent, which blocks a second send and permits queries and reads.
    std::unique_ptr<HttpExchange> exchange;
};

// Live handles, so a stale or foreign pointer is refused instead of used.
std::mutex g_handlesMutex;
// Holds the sole reference to each registered handle on this side; the object lives until
// InternetCloseHandle removes and deletes it.
std::unordered_set<Handle*> g_handles;
std::uint64_t g_lastSerial = 0;  // guarded by g_handlesMutex

HINTERNET Register(std::unique_ptr<Handle> handle)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    // Insertion comes before release, so if it throws, the unique_ptr still frees the handle.
    g_handles.insert(handle.get());
    // The void pointer is made from a Handle pointer, not from a derived one, which is what the
    // casts back in the lookups rely on.
    return handle.release();
}

template <typename T>
T* Find(HINTERNET h, Kind kind)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    // The lookup compares addresses only; the kind is read once the pointer is known to be in the
    // set, so a stale one is not dereferenced.
    auto it = g_handles.find(static_cast<Handle*>(h));
    if (it == g_handles.end() || (*it)->kind != kind)
        return nullptr;
    // The lock ends with this return. The result stays valid only as long as no other thread
    // closes the handle.
    return static_cast<T*>(*it);
}

Handle* FindAny(HINTERNET h)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    auto it = g_handles.find(static_cast<Handle*>(h));
    return it == g_handles.end() ? nullptr : *it;
}

// The request's connection handle while it is open; g_handlesMutex is held.
Connection* ParentOf(const Request& request)
{
    auto it = g_handles.find(static_cast<Handle*>(request.parent));
    if (it == g_handles.end() || (*it)->kind != Kind::Connection)
        return nullptr;
    Connection* connection = static_cast<Connection*>(*it);
    // A new connection may be allocated at the address of a closed one. The pointer is then found,
    // but a serial of 7 against a remembered 3 shows that it is not the parent.
    return connection->serial == request.parentSerial ? connection : nullptr;
}

// The connection that the request's connection handle keeps, taken from it (empty when it keeps none).
HttpExchange::KeptLink TakeKeptLink(const Request& request)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    Connection* connection = ParentOf(request);
    // Moving leaves the handle's slot empty, so two requests open at once cannot share a
    // connection: the second gets nothing here and connects anew.
    return connection ? std::move(connection->kept) : nullptr;
}

// Hands the request's connection to its connection handle when the request asked to keep it and the
// peer allows it; otherwise it closes with the request.
void KeepLink(Request& request)
{
    if (!request.keepConnection || !request.exchange)
        return;
    // Empty unless the response was read to its end and the peer allows reuse; closing a half-read
    // request therefore drops its connection.
    HttpExchange::KeptLink link = request.exchange->TakeLinkForReuse();
    if (!link)
        return;
    {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        // Swapping, not assigning, matters: assignment would close the previously kept connection
        // while the mutex is held.
        if (Connection* connection = ParentOf(request))
            std::swap(connection->kept, link);
    }
    // Whatever is left here (a connection another request kept meanwhile, or this one when its
    // handle has gone) closes now, outside the lock.
}

BOOL Fail(DWORD code)
{
    t_lastError = code;
    return FALSE;
}

HINTERNET FailHandle(DWORD code)
{
    t_lastError = code;
    return nullptr;
}

// Header lines separated by CR LF; each kept with its own CR LF ending.
std::string NormaliseHeaders(const char* text, DWORD length)
{
    // A length of -1, all bits set in a DWORD, means NUL-terminated text.
    std::string raw = length == static_cast<DWORD>(-1) ? std::string(text) : std::string(text, length);
    std::string out;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find("\r\n", start);
        if (end == std::string::npos)
            end = raw.size();
        // Empty lines are dropped because a blank line would end the header block early. "A: 1",
        // two CR LF pairs and "B: 2" come out as two lines, each with one CR LF.
        if (end > start)
            out += raw.substr(start, end - start) + "\r\n";
        // After a last line without CR LF this lands beyond the end of the text, which ends the
        // loop.
        start = end + 2;
    }
    return out;
}

bool HasHeader(const std::string& headers, const char* name)
{
    const size_t n = strlen(name);
    for (size_t start = 0; start < headers.size();) {
        // The name must start the line, in any case, with the colon right behind it, so
        // "Content-Length-X:" does not count as Content-Length. The compare runs only after the
        // name matched, which keeps its position within the string.
        if (strncasecmp(headers.c_str() + start, name, n) == 0 && headers.compare(start + n, 1, ":") == 0)
            return true;
        const size_t end = headers.find("\r\n", start);
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return false;
}

// Returns static text that must not be freed, or null for a code without text, which
// FormatMessageA turns into 0.
const char* SystemText(DWORD code)
{
    switch (code) {
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_NOT_SUPPORTED: return "The request is not supported.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
    case ERROR_INTERNET_TIMEOUT: return "The operation timed out.";
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return "The server name or address could not be resolved.";
    case ERROR_INTERNET_INCORRECT_HANDLE_STATE:
        return "The requested operation cannot be carried out because the handle supplied is not in the correct state.";
    case ERROR_INTERNET_CANNOT_CONNECT: return "A connection with the server could not be established.";
    case ERROR_INTERNET_CONNECTION_ABORTED: return "The connection with the server was terminated abnormally.";
    case ERROR_INTERNET_CONNECTION_RESET: return "The connection with the server was reset.";
    case ERROR_HTTP_HEADER_NOT_FOUND: return "The requested header could not be located.";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE: return "The server returned an invalid or unrecognized response.";
    default: return nullptr;
    }
}

}  // namespace

// The arguments are ignored; a session just carries default time-outs for the connections made
// from it.
HINTERNET InternetOpenA(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD)
{
    return Register(std::make_unique<Handle>(Kind::Session));
}

HINTERNET InternetConnectA(HINTERNET internet, LPCSTR serverName, INTERNET_PORT serverPort, LPCSTR, LPCSTR,
                           DWORD service, DWORD, DWORD_PTR)
{
    Handle* session = Find<Handle>(internet, Kind::Session);
    if (!session)
        return FailHandle(ERROR_INVALID_HANDLE);
    if (service != INTERNET_SERVICE_HTTP || !serverName)
        return FailHandle(ERROR_INVALID_PARAMETER);
    auto connection = std::make_unique<Connection>();
    connection->connectTimeoutMs = session->connectTimeoutMs;
    connection->receiveTimeoutMs = session->receiveTimeoutMs;
    connection->host = serverName;
    connection->port = serverPort;
    {
        // This scope must close before Register, which locks the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        connection->serial = ++g_lastSerial;
    }
    return Register(std::move(connection));
}

BOOL InternetSetOptionA(HINTERNET internet, DWORD option, LPVOID buffer, DWORD bufferLength)
{
    Handle* handle = FindAny(internet);
    if (!handle)
        return Fail(ERROR_INVALID_HANDLE);
    if (!buffer || bufferLength < sizeof(DWORD))
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD value;
    // Copied bytewise, so the caller's buffer needs no particular alignment.
    memcpy(&value, buffer, sizeof value);
    // Reads fetch this value at each call, so a change on a request already sent still affects
    // them. The connect time-out is fixed when the send creates the exchange.
    if (option == INTERNET_OPTION_RECEIVE_TIMEOUT)
        handle->receiveTimeoutMs = value;
    else if (option == INTERNET_OPTION_CONNECT_TIMEOUT)
        handle->connectTimeoutMs = value;
    else
        return Fail(ERROR_NOT_SUPPORTED);
    return TRUE;
}

HINTERNET HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR objectName, LPCSTR version, LPCSTR,
                           LPCSTR* acceptTypes, DWORD flags, DWORD_PTR)
{
    Connection* connection = Find<Connection>(connect, Kind::Connection);
    if (!connection)
        return FailHandle(ERROR_INVALID_HANDLE);
    auto request = std::make_unique<Request>();
    request->connectTimeoutMs = connection->connectTimeoutMs;
    request->receiveTimeoutMs = connection->receiveTimeoutMs;
    // Kept as an address to look up; ParentOf checks it before anything is read through it.
    request->parent = connect;
    request->parentSerial = connection->serial;
    request->keepConnection = (flags & INTERNET_FLAG_KEEP_CONNECTION) != 0;
    request->host = connection->host;
    request->port = connection->port;
    request->verb = verb && *verb ? verb : "GET";
    request->path = objectName && *objectName ? objectName : "/";
    request->version = version && *version ? version : "HTTP/1.1";
    // The array ends at a null pointer. "text/xml" and "text/html" become "text/xml, text/html"; a
    // null or empty array leaves the string empty and no Accept line is sent.
    for (LPCSTR* type = acceptTypes; type && *type; ++type)
        request->accept += (request->accept.empty() ? "" : ", ") + std::string(*type);
    request->secure = (flags & INTERNET_FLAG_SECURE) != 0;
    return Register(std::move(request));
}

BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD headersLength, DWORD)
{
    Request* r = Find<Request>(request, Kind::Request);
    if (!r)
        return Fail(ERROR_INVALID_HANDLE);
    if (!headers)
        return Fail(ERROR_INVALID_PARAMETER);
    // Appends without looking for the same name, so adding a header twice sends it twice.
    r->extraHeaders += NormaliseHeaders(headers, headersLength);
    return TRUE;
}

BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength)
{
    Request* r = Find<Request>(request, Kind::Request);
    if (!r)
        return Fail(ERROR_INVALID_HANDLE);
    if (r->exchange)
        return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    if (r->secure)
        return Fail(ERROR_NOT_SUPPORTED);  // no TLS in this stand-in
    // Works on a copy: headers passed to this call do not pile up on the handle if the send fails
    // and is tried again.
    std::string extra = r->extraHeaders;
    if (headers)
        extra += NormaliseHeaders(headers, headersLength);
    std::string head = r->verb + " " + r->path + " " + r->version + "\r\n";
    // The default port is left out: port 80 gives "Host: device", port 8080 gives "Host:
    // device:8080".
    head += "Host: " + r->host + (r->port == 80 ? "" : ":" + std::to_string(r->port)) + "\r\n";
    head += "User-Agent: XmlRpc\r\n";
    if (!r->accept.empty())
        head += "Accept: " + r->accept + "\r\n";
    // A length supplied by the caller wins, so the header is not sent twice.
    if (optionalLength > 0 && !HasHeader(extra, "Content-Length"))
        head += "Content-Length: " + std::to_string(optionalLength) + "\r\n";
    if (r->keepConnection && !HasHeader(extra, "Connection"))
        head += "Connection: Keep-Alive\r\n";
    // The extra lines already end in CR LF, so the pair added here is the blank line that closes
    // the header block.
    head += extra + "\r\n";
    try {
        r->exchange = std::make_unique<HttpExchange>(Capped(r->connectTimeoutMs), Capped(r->receiveTimeoutMs));
        const DWORD error = r->exchange->Send(r->host, r->port, head, static_cast<const char*>(optional),
                                              optional ? optionalLength : 0,
                                              r->keepConnection ? TakeKeptLink(*r) : nullptr);
        if (error) {
            // Dropping the exchange closes its connection and puts the handle back in its unsent
            // state, so the caller may send again.
            r->exchange.reset();
            return Fail(error);
        }
    } catch (const std::bad_alloc&) {
        r->exchange.reset();
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    return TRUE;
}

BOOL InternetQueryDataAvailable(HINTERNET file, LPDWORD bytesAvailable, DWORD, DWORD_PTR)
{
    Request* r = Find<Request>(file, Kind::Request);
    if (!r)
        return Fail(ERROR_INVALID_HANDLE);
    if (!r->exchange)
        return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    if (!bytesAvailable)
        return Fail(ERROR_INVALID_PARAMETER);
    // The caller's count is written only on success, where 0 means the body has ended.
    std::size_t count = 0;
    const DWORD error = r->exchange->Available(count, Capped(r->receiveTimeoutMs));
    if (error)
        return Fail(error);
    *bytesAvailable = static_cast<DWORD>(count);
    return TRUE;
}

BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead)
{
    Request* r = Find<Request>(file, Kind::Request);
    if (!r)
        return Fail(ERROR_INVALID_HANDLE);
    if (!r->exchange)
        return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    // A null buffer is accepted when zero bytes are asked for.
    if (!bytesRead || (!buffer && bytesToRead > 0))
        return Fail(ERROR_INVALID_PARAMETER);
    std::size_t read = 0;
    // Hands over what is ready, which may be less than asked. Callers loop until a non-zero
    // request succeeds with 0 bytes; on an error the count is set to 0 as well.
    const DWORD error = r->exchange->Read(buffer, bytesToRead, read, Capped(r->receiveTimeoutMs));
    *bytesRead = static_cast<DWORD>(read);
    if (error)
        return Fail(error);
    return TRUE;
}

BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD)
{
    Request* r = Find<Request>(request, Kind::Request);
    if (!r)
        return Fail(ERROR_INVALID_HANDLE);
    if (!r->exchange)
        return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    if (!bufferLength)
        return Fail(ERROR_INVALID_PARAMETER);
    // Only the number flag is stripped; any other modifier bit stays in the level and ends in
    // ERROR_HTTP_HEADER_NOT_FOUND.
    const DWORD level = infoLevel & ~static_cast<DWORD>(HTTP_QUERY_FLAG_NUMBER);
    if (level == HTTP_QUERY_STATUS_CODE && (infoLevel & HTTP_QUERY_FLAG_NUMBER)) {
        if (!buffer || *bufferLength < sizeof(DWORD)) {
            *bufferLength = sizeof(DWORD);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        const DWORD status = r->exchange->Status();
        memcpy(buffer, &status, sizeof status);
        *bufferLength = sizeof status;
        return TRUE;
    }
    std::string text;
    if (level == HTTP_QUERY_STATUS_CODE)
        text = std::to_string(r->exchange->Status());
    else if (level == HTTP_QUERY_STATUS_TEXT)
        text = r->exchange->Reason();
    else
        return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    // Too small a buffer: the length needed, its terminating NUL included.
    if (!buffer || *bufferLength < text.size() + 1) {
        *bufferLength = static_cast<DWORD>(text.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // Status "200" needs a buffer of 4 bytes, and the length reported on success is 3, without the
    // NUL.
    memcpy(buffer, text.c_str(), text.size() + 1);
    *bufferLength = static_cast<DWORD>(text.size());
    return TRUE;
}

BOOL InternetCloseHandle(HINTERNET internet)
{
    Handle* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        auto it = g_handles.find(static_cast<Handle*>(internet));
        if (it != g_handles.end()) {
            handle = *it;
            // Removal under the lock decides who owns the handle: a second close of the same
            // pointer finds nothing and fails instead of deleting twice.
            g_handles.erase(it);
        }
    }
    if (!handle)
        return Fail(ERROR_INVALID_HANDLE);
    // Has to come before the delete, which would close the connection, and after the lock above is
    // released, since KeepLink takes that mutex itself.
    if (handle->kind == Kind::Request)
        KeepLink(*static_cast<Request*>(handle));
    delete handle;
    return TRUE;
}

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD code)
{
    t_lastError = code;
}

DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, LPSTR buffer, DWORD size, va_list*)
{
    const char* text = (flags & FORMAT_MESSAGE_FROM_SYSTEM) ? SystemText(messageId) : nullptr;
    if (!text || !buffer)
        return 0;
    const size_t length = strlen(text);
    // In this mode the size argument is not used, and the caller owns the block.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        char* block = static_cast<char*>(malloc(length + 1));
        if (!block)
            return 0;
        memcpy(block, text, length + 1);
        *reinterpret_cast<char**>(buffer) = block;
        return static_cast<DWORD>(length);
    }
    // Room for the NUL is required: a text of 22 characters needs a size of at least 23, otherwise
    // nothing is written.
    if (size <= length)
        return 0;
    memcpy(buffer, text, length + 1);
    return static_cast<DWORD>(length);
}

HLOCAL LocalFree(HLOCAL memory)
{
    // Matches the malloc in FormatMessageA; a null pointer is accepted, as free ignores it.
    free(memory);
    return nullptr;
}
