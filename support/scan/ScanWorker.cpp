// The scan worker: its thread's start, stop, join and failure.
#include "ScanWorker.h"

#include <exception>
#include <string>
#include <utility>

#include "IScanner01.h"
#include "debug_output.h"

ScanWorker::ScanWorker(const char* plugin, std::atomic<int>& state, FailureLine line)
    : m_plugin(plugin), m_state(state), m_failureLine(line)
{
}

ScanWorker::~ScanWorker()
{
    Stop();
}

void ScanWorker::Start(std::function<void()> procedure, std::function<void()> onFailure)
{
    Launch(std::move(procedure), std::move(onFailure), false);
}

bool ScanWorker::StartIfReady(std::function<void()> procedure, std::function<void()> onFailure)
{
    return Launch(std::move(procedure), std::move(onFailure), true);
}

bool ScanWorker::Launch(std::function<void()> procedure, std::function<void()> onFailure, bool onlyIfReady)
{
    MutexLock lock(m_threadMutex);
    if (onlyIfReady && m_state != ScannerReady)
        return false;
    // A scan may still run (its owner reset the state under it, or never waits for it), or be just
    // past its last word: either way it ends before this scan's state is set, so that nothing it
    // writes can overwrite the new scan's.
    if (m_thread.joinable()) {
        m_interrupt = true;
        RequestStop();
        Join();
    }
    const int previous = m_state;
    if (onlyIfReady && previous != ScannerReady)
        return false;
    m_cancel = false;
    m_interrupt = false;
    m_state = ScannerAcquiring;
    try {
        m_thread = std::thread([this, procedure = std::move(procedure), onFailure = std::move(onFailure)] {
            Run(procedure, onFailure);
        });
    } catch (...) {
        m_state = previous;
        throw;
    }
    return true;
}

void ScanWorker::Stop()
{
    MutexLock lock(m_threadMutex);
    RequestStop();
    Join();
}

void ScanWorker::Cancel()
{
    RequestStop();
}

void ScanWorker::Interrupt()
{
    MutexLock lock(m_threadMutex);
    // Before the request: a scan that sees the request finds it interrupted.
    m_interrupt = true;
    RequestStop();
    Join();
}

ScanWorker::Clock::time_point ScanWorker::CancelRequestedAt() const
{
    const Clock::rep at = m_cancelRequestedAt;
    return at != 0 ? Clock::time_point(Clock::duration(at)) : Clock::now();
}

void ScanWorker::RequestStop()
{
    // Before the flag: a scan that sees the flag finds the time with it.
    m_cancelRequestedAt = Clock::now().time_since_epoch().count();
    m_cancel = true;
}

void ScanWorker::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void ScanWorker::Run(const std::function<void()>& procedure, const std::function<void()>& onFailure)
{
    try {
        procedure();
        return;
    } catch (const std::exception& error) {
        if (m_failureLine == FailureLine::Written && !m_interrupt)
            OutputDebugStringA((std::string(m_plugin) + ": scan failed: " + error.what() + "\n").c_str());
    } catch (...) {
        if (m_failureLine == FailureLine::Written && !m_interrupt)
            OutputDebugStringA((std::string(m_plugin) + ": scan failed\n").c_str());
    }
    if (onFailure)
        onFailure();
    m_state = m_interrupt ? ScannerReady : ScannerFailed;
}
