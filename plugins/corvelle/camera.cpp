// The camera service proxy over XML-RPC, and the scan image that it receives on the pixel channel.
#include "camera.h"

#include <algorithm>
#include <exception>
#include <new>

#include "IScanner01.h"
#include "LargeBuffer.h"
#include "XmlRpcClient.h"
#include "XmlRpcValue.h"

namespace corvelle {

namespace {

const char* const kSource = "camera";

}  // namespace

std::shared_ptr<CCamera> CCamera::Create(const std::string& host, const std::string& localAddress)
{
    return std::make_shared<CCamera>(host, localAddress);
}

CCamera::CCamera(const std::string& host, const std::string& localAddress)
    : m_host(host), m_localAddress(localAddress), m_port(kDevicePort)
{
    m_client = MakeDeviceClient(m_host);
}

CCamera::~CCamera() = default;

void CCamera::Call(const char* method, const XmlRpcValue& params, XmlRpcValue& result, const char* failure,
                   int line)
{
    std::string error;
    try {
        if (m_client->Execute(method, params, result))
            return;
        error = m_client->GetError();
    } catch (const XmlRpcException& e) {
        // The client promises never to throw; should anything beneath it break that promise, the
        // scanner still sees the one exception type of the contract.
        error = e.GetMessage();
    } catch (const std::exception& e) {
        error = e.what();
    }
    ThrowScannerError(failure + error, kSource, line);
}

XmlRpcValue CCamera::Ask(const char* method, XmlRpcValue::Type required, int line)
{
    const XmlRpcValue noParams;
    XmlRpcValue result;
    Call(method, noParams, result, "couldn't execute RPC", line);
    if (result.GetType() != required)
        ThrowScannerError(
            "Invalid RPC response (the answer to " + std::string(method) + " was " + result.Excerpt() + ")", kSource, line);
    return result;
}

void CCamera::Open()
{
    std::string deviceError = Ask("CCamera.open_device", XmlRpcValue::String, __LINE__).AsString();
    // The text is the device's own: a runaway one must not become a message of megabytes.
    if (deviceError.size() > kXmlRpcMaxErrorLength)
        deviceError.resize(kXmlRpcMaxErrorLength);
    // Told as the device's answer: a text such as ">" (a stale controller prompt) would mean nothing
    // on its own.
    if (!deviceError.empty())
        ThrowScannerError(deviceError + " (the scanner device's answer to CCamera.open_device)", kSource, __LINE__);
}

bool CCamera::IsCapturing()
{
    const bool deviceCapturing = Ask("CCamera.is_capturing", XmlRpcValue::Int, __LINE__).AsInt() != 0;
    if (!deviceCapturing)
        m_transfer.SenderDone();
    // The last bytes may still be on their way when the device has sent them all.
    const bool receiving = m_transfer.Receiving();
    return deviceCapturing || receiving;
}

void CCamera::StartCapture(int lines, int second)
{
    StartCapture(lines, second, nullptr);
}

bool CCamera::StartCapture(int lines, int second, const std::function<bool()>& stopRequested)
{
    if (IsCapturing())
        ThrowScannerError("camera is busy", kSource, __LINE__);
    // The image must be the one made for this scan: the device sends exactly `lines` lines.
    if (!m_image || m_image->get_descriptor().height != lines || m_image->get_descriptor().width != kImageWidth)
        ThrowScannerError("image was not set up", kSource, __LINE__);
    XmlRpcValue params;
    params[0] = lines;
    params[1] = second;
    XmlRpcValue result;
    if (stopRequested && stopRequested())
        return false;
    Call("CCamera.start_transmit", params, result, "couldn't execute RPC:\n", __LINE__);
    m_transfer.Start(m_host, m_image);
    m_imageInTransfer = true;
    return true;
}

void CCamera::PrepareImage(int lines, double xResolution, double yResolution)
{
    m_transfer.Cancel();
    m_image.reset();  // no two scan images at once
    m_imageInTransfer = false;
    m_image = CreateScanImage(lines, xResolution, yResolution);
}

void CCamera::TravelEnded()
{
    m_transfer.SenderDone();
}

void CCamera::StopTransfer()
{
    m_transfer.Cancel();
    // An image that no transfer was started into holds whatever its pages held before; its pages are
    // given back rather than written (most of them were never used).
    if (m_image && !m_imageInTransfer) {
        const raster_descriptor_t& descriptor = m_image->get_descriptor();
        const std::size_t lines = static_cast<std::size_t>(std::max(descriptor.height, 0));
        LargeBuffer::ClearRange(descriptor.data, kLineBytes * lines);
        m_imageInTransfer = true;
    }
}

void CCamera::StopReceiving()
{
    m_transfer.RequestStop();
}

void CCamera::DoNothing() {}

const raster_descriptor_t& CCamera::GetRasterDescriptor()
{
    if (!m_image)
        ThrowScannerError("image was not set up", kSource, __LINE__);
    return m_image->get_descriptor();
}

}  // namespace corvelle
