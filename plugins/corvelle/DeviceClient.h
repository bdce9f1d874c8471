// The scanner device's XML-RPC server, which the camera service and the stage relay share.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "XmlRpcClient.h"

namespace corvelle {

// The device's XML-RPC server port; the camera and the stage relay talk to the same server.
constexpr int kDevicePort = 61214;

// A new client for "http://<host>:61214/RPC2" with the given waits; no network exchange yet.
inline std::shared_ptr<XmlRpcClient> MakeDeviceClient(const std::string& host, std::chrono::milliseconds connect,
                                                      std::chrono::milliseconds receive)
{
    const std::string url = "http://" + host + ":" + std::to_string(kDevicePort) + "/RPC2";
    auto client = std::make_shared<XmlRpcClient>(url.c_str());
    client->SetTimeouts(connect, receive);
    return client;
}

}  // namespace corvelle
