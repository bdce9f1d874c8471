// The device simulator's stage relay as the plug-in's XML-RPC client sees it.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "XmlRpcClient.h"
#include "corvelle_device_sim.h"

namespace {

std::string Relay(XmlRpcClient& client, const std::string& text)
{
    XmlRpcValue params;
    params[0] = text.c_str();
    XmlRpcValue result;
    EXPECT_TRUE(client.Execute("mc.command", params, result)) << client.GetError();
    EXPECT_EQ(XmlRpcValue::String, result.GetType());
    return result.GetType() == XmlRpcValue::String ? result.AsString() : "";
}

TEST(DeviceRelay, AnswersLikeTheControllerAndTakesEscAsStop)
{
    // 100000 steps at the default 409600 steps/s, scaled: a move of ten seconds, which ESC ends.
    CorvelleDevice device({"--no-discovery", "--bind", "127.12.1.1", "--time-scale", "40"});
    XmlRpcClient client("http://127.12.1.1:61214/RPC2");
    EXPECT_EQ("0\r\n>", Relay(client, "PR MV"));
    EXPECT_EQ(">", Relay(client, "MA 100000"));
    EXPECT_EQ("1\r\n>", Relay(client, "PR MV"));
    // The client sends ESC as the reference &#27;, which XML 1.0 forbids; the device must still
    // read it, and as ESC.
    EXPECT_EQ(">", Relay(client, "\x1b"));
    EXPECT_EQ("0\r\n>", Relay(client, "PR MV"));
    EXPECT_EQ("?", Relay(client, "NO SUCH TEXT"));
    const auto relayed = device.Log("relay");
    EXPECT_EQ((std::vector<std::string>{"PR MV", "MA 100000", "PR MV", "\\x1b", "PR MV", "NO SUCH TEXT"}), relayed);
    const auto bodies = device.Log("body");
    ASSERT_EQ(6u, bodies.size());
    EXPECT_NE(std::string::npos, bodies[3].find("<value>&#27;</value>")) << bodies[3];
}

}  // namespace
