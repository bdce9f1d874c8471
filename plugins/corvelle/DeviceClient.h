// The scanner device's XML-RPC server, which the camera service and the stage relay share.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "XmlRpcClient.h"

namespace corvelle {

// The device's XML-RPC server port; the camera and the stage relay talk to the same server.
constexpr int kDevicePort = 61214;

// The bounds of one call to the device. It answers at once on the local network; one that stops
// answering, or trickles its answers, must not hold a stop (StopScan, Open, the scanner's
// destruction, the dialog's STOP) for more than a few seconds: a stop waits for at most the call in
// progress and one more. The whole call still outlasts the controller's own 1.5 s answer time.
constexpr std::chrono::milliseconds kDeviceConnectTimeout{1000};
constexpr std::chrono::milliseconds kDeviceCallTimeout{2000};

// A new client for "http://<host>:61214/RPC2" with the device's bounds; no network exchange yet.
// `host` is the device's numeric address, resolved once by Open: a name would be looked up again on
// every call, outside every bound.
inline std::shared_ptr<XmlRpcClient> MakeDeviceClient(const std::string& host)
{
    const std::string url = "http://" + host + ":" + std::to_string(kDevicePort) + "/RPC2";
    auto client = std::make_shared<XmlRpcClient>(url.c_str());
    client->SetTimeouts(kDeviceConnectTimeout, kDeviceCallTimeout);
    return client;
}

}  // namespace corvelle
