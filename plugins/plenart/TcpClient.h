// Plenart's receiver: one transfer from the camera endpoint, read until the peer closes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "StoppableTcpStream.h"

// Counts what it receives instead of keeping it: nothing reads the bytes, and a peer that never stops
// sending must not drive the host out of memory. Worker thread only; built on the worker's stack.
class CTcpClient {
public:
    // hostSource names where the host was set, for the failures' texts (see StoppableTcpStream).
    CTcpClient(const std::string& host, const std::string& hostSource, std::function<bool()> stopRequested);

    // Connects to port 9889 and reads until the peer closes. Returns false when stopped; a failed
    // resolution, connection or receive is thrown as an EndpointError (a boost::system::system_error).
    bool Run();


private:
    std::vector<char> m_receiveBuffer;
    std::string m_host;
    StoppableTcpStream m_stream;
};
