// The camera service proxy against the device simulator on a loopback address of each test's own.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera.h"
#include "contract_error.h"
#include "corvelle_device_sim.h"

namespace corvelle {

// Gives a camera the image that the scanner would give it before a capture.
class CameraTestAccess {
public:
    // StartCapture needs an image before it will ask the device to transmit, so a test that means
    // to get that far, or to fail for some other reason, calls this first with the same line
    // count.
    static void GiveImage(CCamera& camera, int lines) { camera.PrepareImage(lines, 100.0, 100.0); }
};

}  // namespace corvelle

namespace {

using corvelle::CCamera;

// One row of the table below: how the device is made to answer, and what Open must make of it.
struct Answer {
    std::vector<std::string> faults;  // --fault options of the device
    std::string error;                // "" for success, else the message before its suffix
};

// Each fault becomes two arguments after the base options, so {"open_device=int:0"} adds "--fault"
// and "open_device=int:0". An empty list leaves the device with its normal answers.
std::vector<std::string> DeviceOptions(const std::string& address, const std::vector<std::string>& faults)
{
    std::vector<std::string> options = CorvelleDevice::RpcOnlyOn(address);
    for (const std::string& fault : faults) {
        options.push_back("--fault");
        options.push_back(fault);
    }
    return options;
}

// Open succeeds only on an empty string. A non-empty string is itself the error, a value of
// another type is an invalid response even when it is 0 or false, and a fault or HTTP error is a
// failed call.
TEST(CameraOpen, TakesAnEmptyTextAsSuccessAndAnythingElseAsTheError)
{
    // Ends only the errors whose text came from the device as a string answer; the other rows
    // carry the client's own wording and go without it.
    const std::string kOpenAnswer = " (the scanner device's answer to CCamera.open_device)";
    const std::vector<Answer> answers = {
        {{}, ""},
        // The device's text, told as its answer: alone, a stale ">" would mean nothing.
        {{"open_device=string:camera not found"}, "camera not found" + kOpenAnswer},
        {{"open_device=string:>"}, ">" + kOpenAnswer},
        // Any other answer is shown with the call it answered.
        {{"open_device=int:0"},
         "Invalid RPC response (the answer to CCamera.open_device was \"<value><i4>0</i4></value>\")"},
        {{"open_device=bool:0"},
         "Invalid RPC response (the answer to CCamera.open_device was \"<value><boolean>0</boolean></value>\")"},
        {{"open_device=fault:lens cap on"}, "couldn't execute RPClens cap on"},
        {{"open_device=http:503"}, "couldn't execute RPCLow level (HTTP) error: 503 Service Unavailable"},
        // The device's own text is cut like the client's error texts.
        {{"open_device=string:" + std::string(5000, 'e')}, std::string(1254, 'e') + kOpenAnswer},
    };
    // Device and camera live for one row only: the next device takes the same address, and a fresh
    // log lets the checks below count this row's calls alone.
    for (const Answer& answer : answers) {
        // The cut keeps the 5000-character row readable: 19 characters of "open_device=string:"
        // and 21 of the text.
        SCOPED_TRACE(answer.faults.empty() ? "sound device" : answer.faults[0].substr(0, 40));
        CorvelleDevice device(DeviceOptions("127.12.0.1", answer.faults));
        auto camera = CCamera::Create("127.12.0.1", "127.0.0.1");
        if (answer.error.empty()) {
            EXPECT_NO_THROW(camera->Open());
        } else {
            EXPECT_EQ(answer.error, WithoutSuffix(ContractError([&] { camera->Open(); }), "camera"));
        }
        // One entry for failing rows too: Open does not try again after a bad answer.
        EXPECT_EQ(std::vector<std::string>{"CCamera.open_device []"}, device.Log("call"));
        // No parameter at all: the request's params element is empty.
        const auto bodies = device.Log("body");
        // Fatal, because the next line indexes the first body.
        ASSERT_EQ(1u, bodies.size());
        EXPECT_NE(std::string::npos, bodies[0].find("<params></params>")) << bodies[0];
    }
}

// The answer's type decides before its value: int 2 and int -1 both mean capturing, while a
// boolean, string or double of 1 is an error and not a yes.
TEST(CameraIsCapturing, AcceptsOnlyAnIntAnswer)
{
    struct Row {
        std::vector<std::string> faults;
        bool capturing;
        std::string error;
    };
    // The string row is echoed without a type tag, since XML-RPC takes an untyped value as a
    // string. Where an error is expected, `capturing` is not looked at.
    const std::vector<Row> rows = {
        {{}, false, ""},
        {{"is_capturing=int:0"}, false, ""},
        {{"is_capturing=int:2"}, true, ""},
        {{"is_capturing=int:-1"}, true, ""},
        {{"is_capturing=bool:1"}, false,
         "Invalid RPC response (the answer to CCamera.is_capturing was \"<value><boolean>1</boolean></value>\")"},
        {{"is_capturing=string:1"}, false,
         "Invalid RPC response (the answer to CCamera.is_capturing was \"<value>1</value>\")"},
        {{"is_capturing=double:1"}, false,
         "Invalid RPC response (the answer to CCamera.is_capturing was \"<value><double>1</double></value>\")"},
        {{"is_capturing=fault:sensor overheated"}, false, "couldn't execute RPCsensor overheated"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.faults.empty() ? "sound device" : row.faults[0]);
        CorvelleDevice device(DeviceOptions("127.12.0.2", row.faults));
        auto camera = CCamera::Create("127.12.0.2", "127.0.0.1");
        if (row.error.empty())
            EXPECT_EQ(row.capturing, camera->IsCapturing());
        else
            EXPECT_EQ(row.error, WithoutSuffix(ContractError([&] { camera->IsCapturing(); }), "camera"));
    }
}

TEST(CameraStartCapture, BusyCameraIsNeverAskedToTransmit)
{
    CorvelleDevice device(DeviceOptions("127.12.0.3", {"is_capturing=busy"}));
    auto camera = CCamera::Create("127.12.0.3", "127.0.0.1");
    // With an image in place, the busy answer is the only thing left that can stop the capture.
    corvelle::CameraTestAccess::GiveImage(*camera, 4);
    EXPECT_EQ("camera is busy", WithoutSuffix(ContractError([&] { camera->StartCapture(4, 8); }), "camera"));
    // The whole log is compared, so a start_transmit sent in spite of the busy answer would show
    // up as a second entry.
    EXPECT_EQ(std::vector<std::string>{"CCamera.is_capturing []"}, device.Log("call"));
}

// Fixes the order inside StartCapture: first the busy question, then the image check, and
// start_transmit only after both.
TEST(CameraStartCapture, WithoutImageFailsAfterAskingTheDevice)
{
    CorvelleDevice device(CorvelleDevice::RpcOnlyOn("127.12.0.4"));
    auto camera = CCamera::Create("127.12.0.4", "127.0.0.1");
    EXPECT_EQ("image was not set up", WithoutSuffix(ContractError([&] { camera->StartCapture(100, 8); }), "camera"));
    EXPECT_EQ(std::vector<std::string>{"CCamera.is_capturing []"}, device.Log("call"));
    EXPECT_EQ("image was not set up",
              WithoutSuffix(ContractError([&] { camera->GetRasterDescriptor(); }), "camera"));
    // Still the single is_capturing from StartCapture above.
    EXPECT_EQ(1u, device.Log("call").size()) << "the descriptor needs no remote call";
}

TEST(CameraStartCapture, SendsLinesAndSecondAsTwoI4Params)
{
    CorvelleDevice device(CorvelleDevice::RpcOnlyOn("127.12.0.5"));
    auto camera = CCamera::Create("127.12.0.5", "127.0.0.1");
    // 1234 and 8 differ so that swapped parameters would be noticed in the log and in the body.
    corvelle::CameraTestAccess::GiveImage(*camera, 1234);
    camera->StartCapture(1234, 8);
    EXPECT_EQ((std::vector<std::string>{"CCamera.is_capturing []", "CCamera.start_transmit [1234, 8]"}),
              device.Log("call"));
    const auto bodies = device.Log("body");
    ASSERT_EQ(2u, bodies.size());
    // The second body is start_transmit, the first being the busy question. The log shows the line
    // break as the visible characters \r\n, hence the doubled backslashes.
    EXPECT_NE(std::string::npos,
              bodies[1].find("<methodName>CCamera.start_transmit</methodName>\\r\\n<params>"
                             "<param><value><i4>1234</i4></value></param>"
                             "<param><value><i4>8</i4></value></param></params>"))
        << bodies[1];
    EXPECT_EQ(corvelle::kImageWidth, camera->GetRasterDescriptor().width);
    EXPECT_EQ(1234, camera->GetRasterDescriptor().height);
}

// The busy question gets its normal answer here, so the error comes from start_transmit. Its
// prefix ends in a colon and a line break, unlike that of Open and IsCapturing, which runs
// straight into the reason.
TEST(CameraStartCapture, ReportsAFailedTransmitWithItsOwnPrefix)
{
    CorvelleDevice device(DeviceOptions("127.12.0.6", {"start_transmit=fault:no film"}));
    auto camera = CCamera::Create("127.12.0.6", "127.0.0.1");
    corvelle::CameraTestAccess::GiveImage(*camera, 4);
    EXPECT_EQ("couldn't execute RPC:\nno film",
              WithoutSuffix(ContractError([&] { camera->StartCapture(4, 8); }), "camera"));
}

TEST(CameraTransport, EveryFailureIsTheContractsException)
{
    // Caps the client's waits so that a device that never answers fails in a fraction of a second.
    ScopedEnv cap("SCANNER_WININET_TIMEOUT_CAP_MS", "300");
    struct Row {
        const char* what;
        std::vector<std::string> faults;  // empty with no device: nothing listens
        bool device;
    };
    // start_transmit needs no fault of its own: StartCapture already fails at is_capturing, its
    // first call.
    const std::vector<Row> rows = {
        {"nothing listens", {}, false},
        {"no answer", {"open_device=hang", "is_capturing=hang"}, true},
        {"HTTP error", {"open_device=http:500", "is_capturing=http:404"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<CorvelleDevice> device;
        if (row.device)
            device = std::make_unique<CorvelleDevice>(DeviceOptions("127.12.0.7", row.faults));
        auto camera = CCamera::Create("127.12.0.7", "127.0.0.1");
        corvelle::CameraTestAccess::GiveImage(*camera, 4);
        // The three calls share one camera, so each must also fail properly after the failure
        // before it.
        for (const auto& call : std::vector<std::function<void()>>{
                 [&] { camera->Open(); }, [&] { camera->IsCapturing(); }, [&] { camera->StartCapture(4, 8); }}) {
            const std::string text = WithoutSuffix(ContractError(call), "camera");
            // rfind from position 0 can match only at the start, so 0 means the text begins with
            // the prefix. That covers both forms of it, with and without the colon.
            EXPECT_EQ(0u, text.rfind("couldn't execute RPC", 0)) << text;
            EXPECT_GT(text.size(), std::string("couldn't execute RPC").size()) << "the client's reason is missing";
        }
    }
    // A host text that makes no URL at all still fails as a call, not as a crash or another type.
    auto nowhere = CCamera::Create("", "127.0.0.1");
    EXPECT_EQ(0u, WithoutSuffix(ContractError([&] { nowhere->Open(); }), "camera").rfind("couldn't execute RPC", 0));
}

}  // namespace
