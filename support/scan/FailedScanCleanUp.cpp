// The clean-up of a failed scan: the stage's stop first, then the rest.
#include "FailedScanCleanUp.h"

#include <exception>
#include <string>
#include <utility>

#include "IScanner01.h"
#include "MotorMotion.h"
#include "debug_output.h"

namespace {

void Tell(const char* source, const char* what, const std::string& reason)
{
    OutputDebugStringA((std::string(source) + ": " + what + " failed" + reason + "\n").c_str());
}

// Runs `step`; a failure of it is told and goes no further.
void RunTelling(const std::function<void()>& step, const char* source, const char* what)
{
    // The destructor calls this, perhaps while an exception unwinds, when a second one getting out
    // would end the process.
    try {
        step();
    } catch (const std::exception& error) {
        Tell(source, what, std::string(": ") + error.what());
    } catch (...) {
        Tell(source, what, "");
    }
}

}  // namespace

// Counts the exceptions already in flight, so an object made during another's unwinding, at 1,
// takes its own scan as thrown out of only at 2.
FailedScanCleanUp::FailedScanCleanUp(const std::atomic<int>& state, const char* source)
    : m_state(state), m_source(source), m_exceptionsBefore(std::uncaught_exceptions())
{
}

// Keeps the address of `motion`, which must outlive this object; the count of stage texts taken
// here marks the point after which a move calls for a stop.
void FailedScanCleanUp::WatchStage(MotorMotion& motion, std::function<void()> stop)
{
    m_motion = &motion;
    m_stageTextsBefore = motion.StageTextsSent();
    m_stop = std::move(stop);
}

void FailedScanCleanUp::ThenCleanUp(std::function<void()> cleanUp)
{
    m_cleanUp = std::move(cleanUp);
}

FailedScanCleanUp::~FailedScanCleanUp()
{
    const bool failed = std::uncaught_exceptions() > m_exceptionsBefore || m_state != ScannerReady;
    if (!failed)
        return;
    if (m_motion && m_motion->MovedWithoutStopSince(m_stageTextsBefore)) {
        MotorMotion& motion = *m_motion;
        const std::function<void()> stop = m_stop ? m_stop : [&motion] { motion.Stop(); };
        RunTelling(stop, m_source, "stopping the stage");
    }
    // Reached even when the stop threw, since RunTelling lets nothing out.
    if (m_cleanUp)
        RunTelling(m_cleanUp, m_source, "cleaning up after the failed scan");
}
