// The WinINet functions the XML-RPC client calls: synchronous HTTP over TCP, thread-local error codes.
#pragma once

#include <cstdarg>
#include <cstdint>

typedef void* HINTERNET;
typedef void* HLOCAL;
typedef void* LPVOID;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef uintptr_t DWORD_PTR;
typedef uint16_t INTERNET_PORT;
typedef int BOOL;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_SERVICE_HTTP 3
#define INTERNET_OPTION_CONNECT_TIMEOUT 2
#define INTERNET_OPTION_RECEIVE_TIMEOUT 6
#define INTERNET_FLAG_SECURE 0x00800000
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000
#define HTTP_ADDREQ_FLAG_ADD 0x20000000
#define HTTP_QUERY_STATUS_CODE 19
#define HTTP_QUERY_STATUS_TEXT 20
#define HTTP_QUERY_FLAG_NUMBER 0x20000000

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_NOT_SUPPORTED 50
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INTERNET_TIMEOUT 12002
#define ERROR_INTERNET_INVALID_URL 12005
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007
#define ERROR_INTERNET_INCORRECT_HANDLE_STATE 12019
#define ERROR_INTERNET_CANNOT_CONNECT 12029
#define ERROR_INTERNET_CONNECTION_ABORTED 12030
#define ERROR_INTERNET_CONNECTION_RESET 12031
#define ERROR_HTTP_HEADER_NOT_FOUND 12150
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152

// Handles: a session from InternetOpenA, a connection from InternetConnectA (no network I/O:
// the host is resolved and connected when a request is sent), and a request from
// HttpOpenRequestA. Options set on a handle are inherited by the handles made from it.
// A request opened with INTERNET_FLAG_KEEP_CONNECTION asks the peer to keep the TCP connection
// ("Connection: Keep-Alive"); when the peer's answer allows it and the request handle is closed
// after its whole body was read, the connection handle keeps the TCP connection for its next such
// request, and closes it with itself. Requests without the flag use a connection of their own.
// Any thread; one handle is used by one thread at a time.
HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD flags);
HINTERNET InternetConnectA(HINTERNET internet, LPCSTR serverName, INTERNET_PORT serverPort, LPCSTR userName,
                           LPCSTR password, DWORD service, DWORD flags, DWORD_PTR context);
BOOL InternetSetOptionA(HINTERNET internet, DWORD option, LPVOID buffer, DWORD bufferLength);
HINTERNET HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR objectName, LPCSTR version, LPCSTR referrer,
                           LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context);
BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD headersLength, DWORD modifiers);
// Resolves, connects, writes the request and reads the response header (1xx answers skipped,
// redirects reported as they are), all of it within the receive time-out (the connect also within
// the connect time-out); ERROR_INTERNET_TIMEOUT when that passes. Over the connection that the
// connection handle kept, when there is one: should the peer have closed it before any byte of an
// answer came, the request goes once more over a new connection, inside the same time-out.
BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength);
// Waits (at most the request's receive time-out as it is at the call, however the bytes trickle
// in) until body bytes are there; 0 at the end of the body. InternetReadFile waits the same way.
BOOL InternetQueryDataAvailable(HINTERNET file, LPDWORD bytesAvailable, DWORD flags, DWORD_PTR context);
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead);
BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index);
BOOL InternetCloseHandle(HINTERNET internet);

// The calling thread's last error code.
DWORD GetLastError();
void SetLastError(DWORD code);
// Only FORMAT_MESSAGE_FROM_SYSTEM with FORMAT_MESSAGE_ALLOCATE_BUFFER (the buffer argument is
// then a char** that receives a block for LocalFree); 0 when there is no text for the code.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);
HLOCAL LocalFree(HLOCAL memory);
