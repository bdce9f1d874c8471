// The relayed stepper controller against the scanner device simulator: the texts its relay receives,
// the step values beside the serial controller's, the motion parse, and the relay's errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "IScanner01.h"
#include "XmlRpcClient.h"
#include "motor_fixture.h"
#include "motorcontroller.h"
#include "relay_fixture.h"
#include "source_error.h"
#include "xmlconfiguration.h"

namespace {

const std::string kEsc = "\\x1b";
const std::string kNoClient = "no scanner device connected: open the scanner first\nfile: motorcontroller, line: ";

// A relayed controller as its scanner holds it: the store and the client holder outlive it.
struct RelayedStage {
    explicit RelayedStage(const RelayDevice* device = nullptr)
    {
        if (device)
            corvelle::CreateMotorClient(client, device->address());
        controller.Load(store);  // an empty store: threadpitch 10, degstep 1.8, microsteps 8
    }
    CXMLConfiguration store;
    std::shared_ptr<XmlRpcClient> client;
    corvelle::CMotorController controller{store, client};
};

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

TEST(RelayConfigure, SendsTheSerialTextsWithoutEchoSwitchByHomeMode)
{
    RelayDevice device;
    RelayedStage stage(&device);
    std::size_t seen = 0;
    for (int homemode : {0, 1, 2, 3, 4, 7, -1}) {
        SCOPED_TRACE("homemode " + std::to_string(homemode));
        stage.controller.homemode = homemode;
        stage.controller.motorpresent = true;
        stage.controller.Configure();
        const std::vector<std::string> all = device.Relayed();
        const std::vector<std::string> sent(all.begin() + seen, all.end());
        EXPECT_EQ(sent, RelayedConfiguration(homemode));
        seen = all.size();
    }

    // Without a stage nothing goes out, also through Initialize.
    stage.controller.motorpresent = false;
    stage.controller.Configure();
    stage.controller.Initialize();
    EXPECT_EQ(device.Relayed().size(), seen);
    EXPECT_EQ(stage.controller.microstepsPerStep, 256);
}

// One record, both controllers: the "MA" arguments agree, worked values included.
TEST(RelayMoves, StepValuesEqualTheSerialControllers)
{
    struct Case {
        double threadpitch, degstep;
        int microsteps;
        double position;
        const char* expected;  // the worked value, where there is one
    };
    const Case cases[] = {
        {10, 1.8, 8, 50, "MA 256000"}, {10, 1.8, 8, -1, "MA -5119"}, {10, 1.8, 8, 1, "MA 5120"},
        {10, 1.8, 8, 0, "MA 0"},       {10, 1.8, 0, 0.0256, "MA 1"},  {10, 1.8, 0, -0.0256, "MA 0"},
        {1, 1.87654321, 8, 450, nullptr}, {2.5, 0.9, 3, 12.34, nullptr}, {0.1, 5, 5, -4999.9, nullptr},
    };
    SerialPortFolder ports;
    MotorSimulator serialDevice(ports, 3);
    CXMLConfiguration serialStore;
    TestMotorController serial(serialStore);
    serial.Load(serialStore);
    serial.UsePort(3);
    RelayDevice device;
    RelayedStage stage(&device);
    stage.controller.motorpresent = true;

    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.threadpitch << " mm/rev, " << k.degstep << " deg, 2^" << k.microsteps
                                          << ", " << k.position << " mm");
        for (StageSettings* record : {static_cast<StageSettings*>(&serial), static_cast<StageSettings*>(&stage.controller)}) {
            record->threadpitch = k.threadpitch;
            record->degstep = k.degstep;
            record->microsteps = k.microsteps;
            record->startpos = k.position;
        }
        serial.MoveToStartPos();
        stage.controller.MoveToStartPos();
        const std::string serialMove = serialDevice.Lines().back();
        const std::string relayedMove = device.Relayed().back();
        EXPECT_TRUE(StartsWith(relayedMove, "MA ")) << relayedMove;
        EXPECT_EQ(relayedMove, serialMove);
        if (k.expected) {
            EXPECT_EQ(relayedMove, k.expected);
        }
    }
}

TEST(RelayMoves, EachMoveConfiguresFirstAndSendsItsPosition)
{
    RelayDevice device;
    RelayedStage stage(&device);
    stage.controller.motorpresent = true;
    stage.controller.startpos = 10;
    stage.controller.stoppos = 20;
    stage.controller.placepos = -2;
    stage.controller.MoveToStartPos();
    stage.controller.MoveToStopPos();
    stage.controller.MoveToPlacePos();
    std::vector<std::string> expected;
    for (const char* move : {"MA 51200", "MA 102400", "MA -10239"}) {
        const std::vector<std::string> configuration = RelayedConfiguration(0);
        expected.insert(expected.end(), configuration.begin(), configuration.end());
        expected.push_back(move);
    }
    EXPECT_EQ(device.Relayed(), expected);

    // Without a stage the moves skip the configuration but still send their move.
    stage.controller.motorpresent = false;
    stage.controller.MoveToStartPos();
    EXPECT_EQ(device.Relayed().back(), "MA 51200");
    EXPECT_EQ(device.Relayed().size(), expected.size() + 1);
}

// The relay's answers read as the serial controller's do: motion, rest, or a read error.
TEST(RelayMoving, ReplyParse)
{
    enum Outcome { Rest, Moving, ReadError };
    const std::pair<const char*, Outcome> replies[] = {
        {"1\r\n>", Moving},          {"+1\r\n>", Moving},   {"0\r\n>", Rest},      {"-0\r\n>", Rest},
        {"1\n>", Moving},             {"x\n1\r\n>", Moving}, {" 1\r\n>", Moving},
        {"PR MV\r\n1\r\n>", Moving},  // the controller's CR LF around the digit is blank
        {">", ReadError},             {"", ReadError},       {"1", ReadError},      {"x1", ReadError},
        {"1\r\n\r\n>", ReadError},    {"2\r\n>", ReadError},
    };
    for (const auto& reply : replies) {
        const std::string shown = ::testing::PrintToString(std::string(reply.first));
        if (reply.second == ReadError) {
            EXPECT_THROW(corvelle::ParseRelayedMovingReply(reply.first), IScannerBase::Exception) << shown;
        } else {
            EXPECT_EQ(corvelle::ParseRelayedMovingReply(reply.first), reply.second == Moving) << shown;
        }
    }
}

TEST(RelayMoving, FollowsTheStageAndStopArrivesAsEsc)
{
    // 50 mm at 80 mm/s, a hundred thousand times slower: the move lasts about 17 hours, so only the
    // ESC ends it, however late the poll after the move comes on a loaded machine.
    RelayDevice device({"--time-scale", "100000"});
    RelayedStage stage(&device);
    stage.controller.motorpresent = true;
    EXPECT_FALSE(stage.controller.IsMoving());
    stage.controller.MoveToStartPos();
    EXPECT_TRUE(stage.controller.IsMoving());
    stage.controller.Stop();
    EXPECT_EQ(device.Relayed().back(), kEsc);
    // One "mc.command" call with one string parameter: ESC as the character reference with 27.
    const std::string body = device.Bodies().back();
    EXPECT_NE(body.find("<methodName>mc.command</methodName>"), std::string::npos) << body;
    EXPECT_NE(body.find("&#27;"), std::string::npos) << body;
    EXPECT_EQ(body.find("<param>"), body.rfind("<param>")) << body;
    EXPECT_FALSE(stage.controller.IsMoving());
    const std::vector<std::string> sent = device.Relayed();
    EXPECT_EQ(std::vector<std::string>(sent.end() - 4, sent.end()),
              (std::vector<std::string>{"MA 256000", "PR MV", kEsc, "PR MV"}));
}

// Whatever the relay answers or fails with reaches the caller as IScannerBase::Exception, for texts
// whose reply is read and for texts whose reply is dropped.
TEST(RelayErrors, RelayFailuresAndUnusableResults)
{
    struct Case {
        const char* fault;
        const char* start;
    };
    const Case cases[] = {
        {"mc.command=int:0",
         "Invalid RPC response (the answer to mc.command \"<text>\" was \"<value><i4>0</i4></value>\")"},
        {"mc.command=bool:1",
         "Invalid RPC response (the answer to mc.command \"<text>\" was \"<value><boolean>1</boolean></value>\")"},
        {"mc.command=fault:stage jammed", "couldn't execute RPCstage jammed (relaying \"<text>\")"},
        {"mc.command=http:503",
         "couldn't execute RPCLow level (HTTP) error: 503 Service Unavailable (relaying \"<text>\")"},
        {"mc.command=drop", "couldn't execute RPCHttpSendRequest : "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        RelayDevice device({"--fault", k.fault});
        RelayedStage stage(&device);
        stage.controller.motorpresent = true;
        // Each failure names the text it relayed: "PR MV", the ESC, "A 1", and the first text of the move.
        const std::pair<std::string, std::string> thrown[] = {
            {ThrownText([&] { stage.controller.IsMoving(); }), "PR MV"},
            {ThrownText([&] { stage.controller.Stop(); }), "\\x1b"},
            {ThrownText([&] { stage.controller.Command("A 1"); }), "A 1"},
            {ThrownText([&] { stage.controller.MoveToStartPos(); }), "A 51200"},
        };
        for (const auto& t : thrown) {
            std::string start = k.start;
            const std::size_t at = start.find("<text>");
            if (at != std::string::npos)
                start.replace(at, 6, t.second);
            EXPECT_TRUE(StartsWith(t.first, start + (at != std::string::npos ? "\nfile: motorcontroller, line: " : "")))
                << t.first;
            EXPECT_NE(t.first.find("\nfile: motorcontroller, line: "), std::string::npos) << t.first;
        }
    }
}

// Before the scanner's first Open there is no client: every text fails clearly, nothing is touched.
TEST(RelayErrors, NoClientBeforeTheFirstOpen)
{
    RelayedStage stage;
    stage.controller.Configure();  // no stage: nothing to send, nothing to fail
    stage.controller.motorpresent = true;
    for (const std::string& text : {ThrownText([&] { stage.controller.Configure(); }),
                                    ThrownText([&] { stage.controller.MoveToStopPos(); }),
                                    ThrownText([&] { stage.controller.IsMoving(); }),
                                    ThrownText([&] { stage.controller.Stop(); }),
                                    ThrownText([&] { stage.controller.Query("PR MV"); })})
        EXPECT_TRUE(StartsWith(text, kNoClient)) << text;

    // A client made later (the scanner's Open) is seen at once.
    RelayDevice device;
    corvelle::CreateMotorClient(stage.client, device.address());
    stage.controller.Stop();
    EXPECT_EQ(device.Relayed(), std::vector<std::string>{kEsc});
}

// Settings that give no valid step count (a hand-edited file) are refused before anything is sent.
TEST(RelaySettings, UnusableConversionInputsSendNothing)
{
    struct Case {
        const char* name;
        void (*spoil)(StageSettings&);
        const char* start;
    };
    const Case cases[] = {
        {"microsteps -1", [](StageSettings& s) { s.microsteps = -1; }, "motor settings: microsteps must lie within 0 to 8, not -1"},
        {"microsteps 40", [](StageSettings& s) { s.microsteps = 40; }, "motor settings: microsteps must lie within 0 to 8, not 40"},
        {"threadpitch 0", [](StageSettings& s) { s.threadpitch = 0; }, "motor settings: threadpitch must be a finite number"},
        {"degstep nan", [](StageSettings& s) { s.degstep = std::numeric_limits<double>::quiet_NaN(); },
         "motor settings: degstep must be a finite number"},
        {"vmotion 1e300", [](StageSettings& s) { s.vmotion = 1e300; }, "motor settings: vmotion = "},
    };
    RelayDevice device;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RelayedStage stage(&device);
        stage.controller.motorpresent = true;
        k.spoil(stage.controller);
        EXPECT_TRUE(StartsWith(ThrownText([&] { stage.controller.Configure(); }), k.start));
        EXPECT_TRUE(StartsWith(ThrownText([&] { stage.controller.MoveToStartPos(); }), k.start));
    }
    EXPECT_TRUE(device.Relayed().empty());
}

// The controller reads and writes its own scanner's store; a record whose load failed is not written back.
TEST(RelayStore, OwnersStoreLoadedAndSavedUnlessTheLoadFailed)
{
    RelayDevice device;
    CXMLConfiguration store;
    store.SetValue("motorpresent", "1");
    store.SetValue("startpos", "12.5");
    store.SetValue("controllerport", "3");
    {
        std::shared_ptr<XmlRpcClient> client;
        corvelle::CreateMotorClient(client, device.address());
        corvelle::CMotorController controller(store, client);
        controller.Initialize();
        EXPECT_DOUBLE_EQ(controller.startpos, 12.5);
        EXPECT_EQ(controller.comPortIndex, 3);
        EXPECT_EQ(device.Relayed(), RelayedConfiguration(0));
        controller.startpos = 7;
    }
    EXPECT_EQ(store.GetValue("startpos", ""), "7");
    EXPECT_EQ(store.GetValue("controllerport", ""), "3");

    store.SetValue("microsteps", "8.0");
    {
        std::shared_ptr<XmlRpcClient> client;
        corvelle::CMotorController controller(store, client);
        EXPECT_THROW(controller.Initialize(), boost::bad_lexical_cast);
        EXPECT_TRUE(controller.LoadFailed());
        controller.startpos = 99;
    }
    EXPECT_EQ(store.GetValue("startpos", ""), "7");
    EXPECT_EQ(store.GetValue("microsteps", ""), "8.0");
}

}  // namespace
