// The relayed stepper controller: the relay's client, its exchange, its lock and the "PR MV" parse.
#include "motorcontroller.h"

#include <algorithm>
#include <thread>

#include "DeviceClient.h"
#include "IScanner01.h"
#include "StageSettingsCheck.h"

namespace corvelle {

namespace {

const char* const kSource = "motorcontroller";

using Clock = XmlRpcClient::Clock;

// The end of the calling thread's exchanges (RelayExchangeDeadline); none while it holds no deadline.
thread_local Clock::time_point t_exchangesEndBy = Clock::time_point::max();

}  // namespace

void CreateMotorClient(std::shared_ptr<XmlRpcClient>& holder, const std::string& address)
{
    std::atomic_store(&holder, MakeDeviceClient(address));
}

std::string ExecuteMotorCommand(XmlRpcClient& client, const std::string& text, Clock::time_point notAfter)
{
    XmlRpcValue params;
    params[0] = XmlRpcValue(text.c_str());
    XmlRpcValue result;
    // Every failure names the relayed text: a stale or foreign answer shows which question it met.
    if (!client.Execute("mc.command", params, result, notAfter))
        ThrowScannerError("couldn't execute RPC" + client.GetError() + " (relaying " + QuotedExcerpt(text) + ")",
                          kSource, __LINE__);
    if (result.GetType() != XmlRpcValue::String)
        ThrowScannerError("Invalid RPC response (the answer to mc.command " + QuotedExcerpt(text) + " was " +
                              result.Excerpt() + ")",
                          kSource, __LINE__);
    return result.AsString();
}

bool ParseRelayedMovingReply(const std::string& reply)
{
    return ParseMotionAnswer(reply, '\r', '\n', MotionPiece::SecondToLast);
}

RelayExchangeDeadline::RelayExchangeDeadline() = default;

RelayExchangeDeadline::~RelayExchangeDeadline()
{
    t_exchangesEndBy = Clock::time_point::max();
}

void RelayExchangeDeadline::Limit(Clock::time_point notAfter)
{
    t_exchangesEndBy = notAfter;
}

RelayExchangeMutex::Turn::Turn(RelayExchangeMutex& mutex, bool urgent) : m_mutex(mutex)
{
    m_mutex.Take(urgent);
}

RelayExchangeMutex::Turn::~Turn()
{
    m_mutex.Give();
}

void RelayExchangeMutex::Take(bool urgent)
{
    MutexLock lock(m_mutex);
    if (urgent)
        ++m_urgentWaiting;
    while (m_busy || (!urgent && m_urgentWaiting > 0))
        lock.Wait(m_released);
    if (urgent)
        --m_urgentWaiting;
    m_busy = true;
}

void RelayExchangeMutex::Give()
{
    {
        MutexLock lock(m_mutex);
        m_busy = false;
    }
    m_released.notify_all();
}

CMotorController::CMotorController(IConfiguration& ownerStore, std::shared_ptr<XmlRpcClient>& rpcClient)
    : MotorMotion(static_cast<MotorChannel&>(*this), &::WaitWithProgress), m_ownerStore(ownerStore), m_rpcClient(rpcClient)
{
}

CMotorController::~CMotorController()
{
    SaveIgnoringFailures([this] { Save(m_ownerStore); });
}

void CMotorController::Initialize()
{
    ConvertSystemErrors([this] {
        Load(m_ownerStore);
        // Values that no settings dialog gives, or that the controller cannot take, go nowhere.
        CheckStageSettings(Snapshot());
        Configure();
    });
}

MotionSettings CMotorController::TakeMotionSettings()
{
    RecursiveMutexLock lock(RecordMutex());
    DeriveMicrostepsPerStep();
    return MotionSettingsOf(*this, -1);
}

std::string CMotorController::Exchange(const std::string& text, bool urgent, bool motionPoll,
                                       Clock::time_point notAfter)
{
    std::string reply;
    ConvertSystemErrors([&] {
        // A motion query waits for its turn without holding the relay, so that a stop or another
        // thread's text is not held up by the pause; should another query have gone out meanwhile,
        // it waits again.
        const auto nextPoll = [this] {
            return Clock::time_point(Clock::duration(m_lastMotionPoll)) + kMotionPollInterval;
        };
        for (;;) {
            if (motionPoll)
                std::this_thread::sleep_until(nextPoll());
            RelayExchangeMutex::Turn turn(m_ioMutex, urgent);
            if (motionPoll) {
                const Clock::time_point now = Clock::now();
                if (now < nextPoll())
                    continue;
                m_lastMotionPoll = now.time_since_epoch().count();
            }
            const std::shared_ptr<XmlRpcClient> client = std::atomic_load(&m_rpcClient);
            if (!client)
                ThrowScannerError("no scanner device connected: open the scanner first", kSource, __LINE__);
            reply = ExecuteMotorCommand(*client, text, urgent ? notAfter : std::min(notAfter, t_exchangesEndBy));
            return;
        }
    });
    return reply;
}

std::string CMotorController::Query(const std::string& text)
{
    return Exchange(text, false, false);
}

void CMotorController::Command(const std::string& text)
{
    Exchange(text, false, false);
}

void CMotorController::SendText(const std::string& text)
{
    Command(text);
}

bool CMotorController::AskMoving()
{
    return ParseRelayedMovingReply(Exchange("PR MV", false, true));
}

void CMotorController::SendStop()
{
    Exchange(std::string(1, '\x1b'), true, false);
}

void CMotorController::StopBy(Clock::time_point notAfter)
{
    CountStop();
    Exchange(std::string(1, '\x1b'), true, false, notAfter);
}

}  // namespace corvelle
