// The stepper controller's motion half: configuration texts, moves, motion query, stop and homing.
#include "MotorController.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/algorithm/string/split.hpp>
#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include "IScanner01.h"
#include "StepConversion.h"
#include "WaitWithProgress.h"

namespace {

// Turns the settings record into short text commands and sends them to the controller through
// Execute. A move works from one snapshot of the record: it converts the numbers, configures the
// controller again and only then sends the target. Homing takes the same snapshot and
// configuration, then either polls the motion query or waits a fixed time. Initialize loads the
// record before it configures, and the destructor saves the record before it closes the port.
const std::size_t kReplyLimit = 4096;

// The pattern holds one %1% placeholder: "MS %1%" with 256 gives "MS 256".
std::string Text(const char* pattern, long long value)
{
    return (boost::format(pattern) % value).str();
}

}  // namespace

// Nothing is loaded or opened here; that starts with Initialize. The read deadline of 1500000
// microseconds is 1.5 seconds.
CMotorController::CMotorController(IConfiguration& ownerStore)
    : m_ownerStore(ownerStore),
      m_ioService(),
      m_serialPort(m_ioService),
      m_readTimer(m_ioService),
      m_readFailed(false),
      m_readPending(false),
      m_readHardError(false),
      m_echoPosition(std::string::npos),
      m_readBuffer(nullptr),
      m_readDeadline(boost::posix_time::microseconds(1500000)),
      m_replyLimit(kReplyLimit),
      m_applyLineSettings(&ApplyMForceLineSettings)
{
}

CMotorController::~CMotorController()
{
    // An exception that left a destructor would end the host process, so whatever Save throws
    // stops here.
    try {
        // Save does nothing while the last Load failed, so a half-read record never replaces the file.
        Save(m_ownerStore);
    } catch (...) {
        // The settings are lost for this session; closing the port must still happen.
    }
    CleanUp();
}

// Only Boost system errors are turned into the scanner's exception type, keeping their text; any
// other exception passes through unchanged.
void CMotorController::Initialize()
{
    try {
        Load(m_ownerStore);
        Configure();
    } catch (const boost::system::system_error& failure) {
        throw IScannerBase::Exception(failure.what());
    }
}

// Copies the values under one lock, so a Load on another thread cannot change half of them
// meanwhile. UpdateDerived runs first because microstepsPerStep and the port name follow from
// other fields. The mutex must be recursive: UpdateDerived and GetComPortNumber lock it again.
CMotorController::MotionSettings CMotorController::TakeMotionSettings()
{
    std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
    UpdateDerived();
    MotionSettings settings;
    settings.motorpresent = motorpresent;
    settings.portNumber = GetComPortNumber();
    settings.threadpitch = threadpitch;
    settings.degstep = degstep;
    settings.microsteps = microsteps;
    settings.microstepsPerStep = microstepsPerStep;
    settings.accel = accel;
    settings.deccel = deccel;
    settings.vinitial = vinitial;
    settings.vmotion = vmotion;
    settings.runcurrent = runcurrent;
    settings.holdcurrent = holdcurrent;
    settings.startpos = startpos;
    settings.stoppos = stoppos;
    settings.placepos = placepos;
    settings.homemode = homemode;
    return settings;
}

void CMotorController::Configure()
{
    ConfigureWith(TakeMotionSettings());
}

void CMotorController::ConfigureWith(const MotionSettings& s)
{
    if (!s.motorpresent)
        return;

    // Every number is converted before the port is touched: a setting that gives no valid count
    // fails here, and nothing reaches the stage.
    const StepScale scale{s.threadpitch, s.degstep, s.microsteps, s.microstepsPerStep};
    std::vector<std::string> queries = {
        Text("A %1%", StepsFromLength(scale, s.accel, "accel")),
        Text("D %1%", StepsFromLength(scale, s.deccel, "deccel")),
        Text("VI %1%", StepsFromLength(scale, s.vinitial, "vinitial")),
        Text("VM %1%", StepsFromLength(scale, s.vmotion, "vmotion")),
        Text("RC %1%", CurrentFromPercent(s.runcurrent, "runcurrent")),
        Text("HC %1%", CurrentFromPercent(s.holdcurrent, "holdcurrent")),
        Text("MS %1%", s.microstepsPerStep),
        "S2 0,0,0",
        "S1 0,0,0",
    };
    // Modes 1 and 2 use S1, modes 3 and 4 use S2. The list above has already reset both, so
    // changing from mode 1 to mode 3 does not leave S1 set from before; mode 0 leaves both reset.
    if (s.homemode == 1 || s.homemode == 2)
        queries.push_back("S1 1,0,0");
    else if (s.homemode == 3 || s.homemode == 4)
        queries.push_back("S2 1,0,0");

    OpenPortIfNeeded(s.portNumber);
    Execute("em 0", true);
    for (const std::string& query : queries)
        Execute(query, false);
}

void CMotorController::MoveTo(double MotionSettings::*position, const char* field)
{
    const MotionSettings settings = TakeMotionSettings();
    const StepScale scale{settings.threadpitch, settings.degstep, settings.microsteps, settings.microstepsPerStep};
    // Converted ahead of ConfigureWith, so a target that gives no valid count fails before the
    // port is opened or any setting is sent.
    const std::string move = Text("MA %1%", StepsFromLength(scale, settings.*position, field));
    ConfigureWith(settings);
    Execute(move, false);
}

void CMotorController::MoveToStartPos()
{
    MoveTo(&MotionSettings::startpos, "startpos");
}

void CMotorController::MoveToStopPos()
{
    MoveTo(&MotionSettings::stoppos, "stoppos");
}

void CMotorController::MoveToPlacePos()
{
    MoveTo(&MotionSettings::placepos, "placepos");
}

// The answer is the second piece between carriage returns. "PR MV\r\n1\r\n" loses its first line
// feed and splits into "PR MV", "1" and "\n", which means moving; with that line feed left in, the
// second piece would be "\n1" and match nothing. A reply without a carriage return counts as not
// moving.
bool ParseMovingReply(const std::string& reply)
{
    std::string rest = reply;
    const std::size_t lf = rest.find('\n');
    if (lf != std::string::npos)
        rest.erase(lf, 1);
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, rest, [](char c) { return c == '\r'; });
    if (pieces.size() < 2)
        return false;
    return pieces[1] == "1" || pieces[1] == "+1";
}

bool CMotorController::IsMoving()
{
    return ParseMovingReply(Execute("PR MV", false));
}

void CMotorController::Stop()
{
    Execute(std::string(1, '\x1b'), true);
}

bool CMotorController::WaitWithProgress(const std::string& message)
{
    // The leading :: is needed: without it the name finds this member, which takes only the
    // message.
    return ::WaitWithProgress(message, [this] { return IsMoving(); }, [this] { Stop(); });
}

void CMotorController::Home()
{
    const MotionSettings settings = TakeMotionSettings();
    ConfigureWith(settings);
    if (settings.homemode != 0) {
        Execute(Text("HM %1%", settings.homemode), false);
        // P 0 follows only when the wait returns false; on true, Home ends without sending it.
        if (!WaitWithProgress("homing"))
            Execute("P 0", false);
        return;
    }
    Execute("P 0", false);
    // Mode 0 starts no homing move that could be polled, so the calling thread just sleeps for one
    // second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}
