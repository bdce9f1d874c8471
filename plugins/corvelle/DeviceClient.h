// The scanner device's XML-RPC server, which the camera service and the stage relay share.
#pragma once

#include <memory>
#include <string>

#include "CorvelleLimits.h"
#include "XmlRpcClient.h"

namespace corvelle {

// The device's XML-RPC server port; the camera and the stage relay talk to the same server.
constexpr int kDevicePort = 61214;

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
