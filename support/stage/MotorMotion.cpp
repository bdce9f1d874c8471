// The stepper controllers' motion half: configuration texts, moves, motion query, stop and homing.
#include "MotorMotion.h"

#include <chrono>
#include <thread>
#include <vector>

#include <boost/format.hpp>

#include "ScannerSettings.h"

#include "StepConversion.h"

namespace {

// Turns a snapshot of the stage settings into command texts and sends them one at a time over a
// MotorChannel. A move or homing uses one snapshot for both its configuration and its motion text,
// so a settings change in between cannot mix two step scales. Moves and stops draw their numbers
// from one counter, which makes the latest move and the latest stop comparable.
std::string ControllerText(const char* pattern, long long value)
{
    return (boost::format(pattern) % value).str();
}

}  // namespace

MotionSettings MotionSettingsOf(const StageSettings& record, int portNumber)
{
    return MotionSettings{record.Snapshot(), portNumber};
}

void MotorMotion::Configure()
{
    ConfigureWith(TakeMotionSettings());
}

bool MotorMotion::ConfigureWith(const MotionSettings& s, const std::function<bool()>& stopRequested)
{
    // True means "not stopped", so it also comes back here, where nothing was sent and the stop
    // request was not asked.
    if (!s.motorpresent)
        return true;

    // Every number is converted before the channel is touched: a setting that gives no valid count
    // fails here, and nothing reaches the stage.
    const StepScale scale{s.threadpitch, s.degstep, s.microsteps, s.microstepsPerStep};
    std::vector<std::string> texts = {
        ControllerText("A %1%", StepsFromLength(scale, s.accel, "accel")),
        ControllerText("D %1%", StepsFromLength(scale, s.deccel, "deccel")),
        ControllerText("VI %1%", StepsFromLength(scale, s.vinitial, "vinitial")),
        ControllerText("VM %1%", StepsFromLength(scale, s.vmotion, "vmotion")),
        ControllerText("RC %1%", CurrentFromPercent(s.runcurrent, "runcurrent")),
        ControllerText("HC %1%", CurrentFromPercent(s.holdcurrent, "holdcurrent")),
        ControllerText("MS %1%", s.microstepsPerStep),
        "S2 0,0,0",
        "S1 0,0,0",
    };
    // Both inputs were set to 0,0,0 by the texts above, so going from homemode 2 to 3 clears S1
    // and sets only S2; any value outside 1 to 4 leaves both cleared.
    if (s.homemode == 1 || s.homemode == 2)
        texts.push_back("S1 1,0,0");
    else if (s.homemode == 3 || s.homemode == 4)
        texts.push_back("S2 1,0,0");

    // An empty request is tested first, because calling an empty std::function throws.
    const auto stopped = [&stopRequested] { return stopRequested && stopRequested(); };
    if (stopped())
        return false;
    m_channel.BeginConfiguration(s);
    for (const std::string& text : texts) {
        if (stopped())
            return false;
        m_channel.SendText(text);
    }
    return true;
}

bool MotorMotion::MoveTo(double StageSnapshot::*position, const char* field,
                         const std::function<bool()>& stopRequested)
{
    const MotionSettings settings = TakeMotionSettings();
    const StepScale scale{settings.threadpitch, settings.degstep, settings.microsteps, settings.microstepsPerStep};
    // Converted ahead of ConfigureWith, so a bad target position fails before even the
    // configuration goes out.
    const std::string move = ControllerText("MA %1%", StepsFromLength(scale, settings.*position, field));
    // The second question catches a stop that arrives during the last configuration text, and is
    // the only one asked when motorpresent is false.
    if (!ConfigureWith(settings, stopRequested) || (stopRequested && stopRequested()))
        return false;
    // Numbered before it goes: a move whose exchange fails may still have reached the controller.
    m_lastMove = ++m_stageTexts;
    m_channel.SendText(move);
    return true;
}

void MotorMotion::MoveToStartPos()
{
    MoveTo(&StageSnapshot::startpos, "startpos", nullptr);
}

void MotorMotion::MoveToStopPos()
{
    MoveTo(&StageSnapshot::stoppos, "stoppos", nullptr);
}

void MotorMotion::MoveToPlacePos()
{
    MoveTo(&StageSnapshot::placepos, "placepos", nullptr);
}

bool MotorMotion::MoveToStartPos(const std::function<bool()>& stopRequested)
{
    return MoveTo(&StageSnapshot::startpos, "startpos", stopRequested);
}

bool MotorMotion::MoveToStopPos(const std::function<bool()>& stopRequested)
{
    return MoveTo(&StageSnapshot::stoppos, "stoppos", stopRequested);
}

bool MotorMotion::MoveToPlacePos(const std::function<bool()>& stopRequested)
{
    return MoveTo(&StageSnapshot::placepos, "placepos", stopRequested);
}

bool MotorMotion::IsMoving()
{
    return m_channel.AskMoving();
}

void MotorMotion::Stop()
{
    CountStop();
    m_channel.SendStop();
}

bool MotorMotion::MovedWithoutStopSince(unsigned since) const
{
    // Read once, so that both comparisons judge the same move. With since = 4, a move numbered 5
    // gives true; a stop numbered 6 then makes it false.
    const unsigned lastMove = m_lastMove;
    return lastMove > since && lastMove > m_lastStop;
}

bool MotorMotion::WaitWithProgress(const std::string& message)
{
    return m_progressWait(message, [this] { return IsMoving(); }, [this] { Stop(); });
}

void MotorMotion::Home()
{
    const MotionSettings settings = TakeMotionSettings();
    ConfigureWith(settings);
    if (settings.homemode != 0) {
        // Homing takes no number from the counter, so MovedWithoutStopSince does not see it.
        m_channel.SendText(ControllerText("HM %1%", settings.homemode));
        // A cancelled wait returns true and skips the zeroing, since the stage stopped short of
        // its home position.
        if (!WaitWithProgress("homing"))
            m_channel.SendText("P 0");
        return;
    }
    m_channel.SendText("P 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}
