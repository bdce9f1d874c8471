// corvelle::CCamera: the plug-in's proxy of the scanner device's camera service (XML-RPC).
#pragma once

#include <memory>
#include <string>

#include <lattice/raster.h>

#include "XmlRpcValue.h"

class XmlRpcClient;

namespace corvelle {

// The device's XML-RPC server port; the stage relay talks to the same server.
constexpr int kDevicePort = 61214;

// The camera service as the scanner uses it, in slot order. Threads: as CCamera.
class ICamera {
public:
    virtual void Open() = 0;
    virtual void StartCapture(int lines, int second) = 0;
    virtual void DoNothing() = 0;
    virtual bool IsCapturing() = 0;
    virtual const raster_descriptor_t& GetRasterDescriptor() = 0;

protected:
    // Not virtual: a camera is owned only through the shared pointer Create returns, which
    // destroys it as the CCamera it is.
    ~ICamera() = default;
};

// Each remote operation is one blocking HTTP exchange. No lock: the scanner calls Open on the host
// thread, StartCapture and IsCapturing on its worker, one at a time, and GetRasterDescriptor
// (no remote call) on the host thread. Every failure is an IScannerBase::Exception.
class CCamera : public ICamera {
public:
    static std::shared_ptr<CCamera> Create(const std::string& host, const std::string& localAddress);

    // Makes the client for "http://<host>:61214/RPC2"; no network exchange yet.
    CCamera(const std::string& host, const std::string& localAddress);
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    void Open() override;
    void StartCapture(int lines, int second) override;
    void DoNothing() override;
    bool IsCapturing() override;
    const raster_descriptor_t& GetRasterDescriptor() override;

private:
    // One remote call; a failure of the client or of anything beneath it throws `failure` followed
    // by the client's error text, with the suffix naming `line`.
    void Call(const char* method, const XmlRpcValue& params, XmlRpcValue& result, const char* failure, int line);
    // A call without parameters whose result must be of the type `required` ("Invalid RPC response").
    XmlRpcValue Ask(const char* method, XmlRpcValue::Type required, int line);

    friend class CameraTestAccess;  // tests give a camera an image of their own

    std::shared_ptr<XmlRpcClient> m_client;
    std::shared_ptr<image_t> m_image;
    std::string m_host;
    std::string m_localAddress;
    int m_port;
};

}  // namespace corvelle
