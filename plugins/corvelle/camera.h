// corvelle::CCamera: the plug-in's proxy of the scanner device's camera service (XML-RPC).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <lattice/raster.h>

#include "DeviceClient.h"
#include "ImageTransfer.h"
#include "XmlRpcValue.h"

class XmlRpcClient;

namespace corvelle {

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

// Each remote operation is one blocking HTTP exchange, bounded as DeviceClient.h says. No lock of its
// own: the scanner calls Open on the host thread, PrepareImage, StartCapture, IsCapturing,
// TravelEnded and StopTransfer on its worker, one at a time, and GetRasterDescriptor (no remote call)
// on the host thread; the scanner holds one lock of its own around PrepareImage and
// GetRasterDescriptor, the two that touch the image. The pixel receiver is internally locked. Every
// failure is an IScannerBase::Exception.
class CCamera : public ICamera {
public:
    static std::shared_ptr<CCamera> Create(const std::string& host, const std::string& localAddress);

    // Makes the client for "http://<host>:61214/RPC2"; no network exchange yet. `host` is the
    // device's numeric address: the pixel channel connects there too.
    CCamera(const std::string& host, const std::string& localAddress);
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    // A text from the device longer than the client's error texts is cut to the same length.
    void Open() override;
    void StartCapture(int lines, int second) override;
    // StartCapture with `stopRequested` looked at between its two calls: once it is true,
    // "CCamera.start_transmit" is not sent and false comes back.
    bool StartCapture(int lines, int second, const std::function<bool()>& stopRequested);
    void DoNothing() override;
    bool IsCapturing() override;
    const raster_descriptor_t& GetRasterDescriptor() override;

    // Replaces the image by a new one for a scan of `lines` lines (the pixel channel's format, the two
    // resolutions in dpi), ending a transfer into the previous one. Throws when it cannot be had.
    void PrepareImage(int lines, double xResolution, double yResolution);
    // The stage has reached the end of its travel: the device has no lines left to send.
    void TravelEnded();
    // Stops the pixel receiver at once; the image keeps what arrived and the rest is zero (all of it
    // when no transfer was started into it).
    void StopTransfer();
    // Asks the pixel receiver to take no byte more, without waiting; StopTransfer completes the stop.
    void StopReceiving();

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
    // Fills m_image after "CCamera.start_transmit"; destroyed (stopped) before the image goes.
    ImageTransfer m_transfer;
    // Whether m_image has been handed to m_transfer, which then clears what it does not receive.
    bool m_imageInTransfer = false;
};

}  // namespace corvelle
