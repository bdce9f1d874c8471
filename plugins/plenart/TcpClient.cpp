// Plenart's receiver: connect to the camera endpoint and drain its stream until the peer closes.
#include "TcpClient.h"

#include <chrono>
#include <utility>

namespace {
// Connects, then receives into one fixed buffer, each read overwriting the one before, until the
// peer closes or a stop request ends the transfer.
const char* const kService = "9889";
const std::size_t kReceiveBufferSize = 1048576;
}  // namespace

CTcpClient::CTcpClient(const std::string& host, const std::string& hostSource, std::function<bool()> stopRequested)
    : m_receiveBuffer(kReceiveBufferSize, 0), m_host(host), m_stream(std::move(stopRequested), hostSource)
{
}

bool CTcpClient::Run()
{
    if (!m_stream.Connect(m_host, kService, StoppableTcpStream::Family::Any, kEndpointConnectTimeout))
        return false;
    for (;;) {
        std::size_t received = 0;
        if (!m_stream.ReceiveSome(m_receiveBuffer.data(), m_receiveBuffer.size(), received))
            return false;
        // A successful receive of zero bytes is the peer's orderly close; a stop has already
        // returned false above.
        if (received == 0)
            break;
    }
    m_stream.Close();
    return true;
}
