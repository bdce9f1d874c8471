// The camera service proxy over XML-RPC, and the scan image that it receives on the pixel channel.
#include "camera.h"

#include <exception>
#include <new>

#include "IScanner01.h"
#include "XmlRpcClient.h"
#include "XmlRpcValue.h"

namespace corvelle {

namespace {

const char* const kSource = "camera";

[[noreturn]] void Fail(const std::string& text, int line)
{
    throw IScannerBase::Exception(ErrorText(text, kSource, line).c_str());
}

}  // namespace

std::shared_ptr<CCamera> CCamera::Create(const std::string& host, const std::string& localAddress)
{
    return std::make_shared<CCamera>(host, localAddress);
}

CCamera::CCamera(const std::string& host, const std::string& localAddress)
    : m_host(host), m_localAddress(localAddress), m_port(kDevicePort)
{
    m_client = MakeDeviceClient(m_host, kCameraConnectTimeout, kCameraReceiveTimeout);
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
    Fail(failure + error, line);
}

XmlRpcValue CCamera::Ask(const char* method, XmlRpcValue::Type required, int line)
{
    const XmlRpcValue noParams;
    XmlRpcValue result;
    Call(method, noParams, result, "couldn't execute RPC", line);
    if (result.GetType() != required)
        Fail("Invalid RPC response", line);
    return result;
}

void CCamera::Open()
{
    const std::string deviceError = Ask("CCamera.open_device", XmlRpcValue::String, __LINE__).AsString();
    if (!deviceError.empty())
        Fail(deviceError, __LINE__);
}

bool CCamera::IsCapturing()
{
    const bool deviceCapturing = Ask("CCamera.is_capturing", XmlRpcValue::Int, __LINE__).AsInt() != 0;
    // The last bytes may still be on their way when the device has sent them all.
    const bool receiving = m_transfer.Receiving();
    return deviceCapturing || receiving;
}

void CCamera::StartCapture(int lines, int second)
{
    if (IsCapturing())
        Fail("camera is busy", __LINE__);
    // The image must be the one made for this scan: the device sends exactly `lines` lines.
    if (!m_image || m_image->get_descriptor().height != lines || m_image->get_descriptor().width != kImageWidth)
        Fail("image was not set up", __LINE__);
    XmlRpcValue params;
    params[0] = lines;
    params[1] = second;
    XmlRpcValue result;
    Call("CCamera.start_transmit", params, result, "couldn't execute RPC:\n", __LINE__);
    m_transfer.Start(m_host, m_image);
}

void CCamera::PrepareImage(int lines, double xResolution, double yResolution)
{
    m_transfer.Cancel();
    m_image.reset();  // no two scan images at once
    m_image = CreateScanImage(lines, xResolution, yResolution);
}

void CCamera::StopTransfer()
{
    m_transfer.Cancel();
}

void CCamera::DoNothing() {}

const raster_descriptor_t& CCamera::GetRasterDescriptor()
{
    if (!m_image)
        Fail("image was not set up", __LINE__);
    return m_image->get_descriptor();
}

}  // namespace corvelle
