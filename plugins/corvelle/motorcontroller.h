// The networked plug-in's stepper controller: the MForce texts relayed by the scanner device's "mc.command".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>

#include "ControllerFailures.h"
#include "CorvelleLimits.h"
#include "CorvelleSettings.h"
#include "Locking.h"
#include "MotorChannel.h"
#include "MotorMotion.h"
#include "MovingReply.h"
#include "WaitWithProgress.h"
#include "XmlRpcClient.h"
#include "xmlconfiguration.h"

namespace corvelle {

// Makes a new client for the relay at "http://<address>:61214/RPC2" (no network traffic yet), with the
// device's call bounds (DeviceClient.h), and puts it into `holder` (atomically: exchanges that run meanwhile finish on the
// client they started with).
void CreateMotorClient(std::shared_ptr<XmlRpcClient>& holder, const std::string& address);

// One "mc.command" call with `text` as its only parameter, ended by `notAfter` at the latest; the
// relay's reply text. Throws IScannerBase::Exception "couldn't execute RPC<client error>" or "Invalid
// RPC response" (a result that is not a string), both with the file-and-line suffix. The caller
// serialises calls on `client`.
std::string ExecuteMotorCommand(XmlRpcClient& client, const std::string& text,
                                XmlRpcClient::Clock::time_point notAfter = XmlRpcClient::Clock::time_point::max());

// The relay's "PR MV" reply: without its first CR, split at every LF; the second-to-last piece tells
// the motion (see ParseMotionAnswer: the CR of a controller's line end around the digit is a blank,
// and an answer that is not 0 or 1 is a read error, never "at rest").
bool ParseRelayedMovingReply(const std::string& reply);

// One exchange with the relay at a time. A stop that waits goes before every other waiting text, so
// the dialog's STOP never queues behind a scan's stream of motion polls. Any thread.
class RelayExchangeMutex {
public:
    // Holds the relay for one exchange; `urgent` for the stop.
    class Turn {
    public:
        Turn(RelayExchangeMutex& mutex, bool urgent);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        RelayExchangeMutex& m_mutex;
    };

private:
    // Waits for the relay and takes it; Give hands it on.
    void Take(bool urgent) EXCLUDES(m_mutex);
    void Give() EXCLUDES(m_mutex);

    Mutex m_mutex;
    std::condition_variable m_released;
    bool m_busy GUARDED_BY(m_mutex) = false;
    int m_urgentWaiting GUARDED_BY(m_mutex) = 0;
};

// While it lives, every relay exchange that its thread makes ends by the time given to Limit at the
// latest (each exchange also keeps its own bound); the stop's ESC is not held to it. A scan worker
// that winds down after a cancel holds one, so that no text it sends then can keep the stop past its
// bound. Only the thread that made it; one at a time per thread.
class RelayExchangeDeadline {
public:
    RelayExchangeDeadline();
    ~RelayExchangeDeadline();
    RelayExchangeDeadline(const RelayExchangeDeadline&) = delete;
    RelayExchangeDeadline& operator=(const RelayExchangeDeadline&) = delete;

    void Limit(XmlRpcClient::Clock::time_point notAfter);
};

// The stepper controller behind the scanner device. It is the scanner's settings record (the dialog's
// validators write straight into it) and reaches the controller through the scanner's relay client,
// the channel on which the shared motion code sends its texts: every text as a command, "PR MV" as a
// query, nothing for the port.
//
// Ownership: the scanner holds its store, its relay client holder and its controller as members, the
// store and the holder declared before the controller, which borrows both for its whole life.
// Initialize() loads the record from the store, the destructor saves it there (nothing while the last
// Load failed). The client is the scanner's; Open replaces it.
//
// Threads: any thread; the host's thread, the settings dialog's GUI thread and a scan worker may use
// one controller at once. Each exchange holds m_ioMutex (stops first); the record's own lock
// (RecordMutex()) is held while a snapshot of the record is taken. WaitWithProgress and Home show a
// progress dialog: GUI thread only.
//
// Errors are IScannerBase::Exception with the file-and-line suffix (source "motorcontroller"): the
// relay's, "no scanner device connected: open the scanner first" before the first Open, and
// "motor settings: ..." for settings that give no valid step count.
class CMotorController : public ScannerSettings, private MotorChannel, public MotorMotion {
public:
    CMotorController(IConfiguration& ownerStore, std::shared_ptr<XmlRpcClient>& rpcClient);
    // Saves the record into the owner's store; every failure is swallowed.
    ~CMotorController();

    // Loads the record from the owner's store, checks it (CheckStageSettings), then Configure. System
    // errors become IScannerBase::Exception; a malformed stored value, or one the settings dialog would
    // refuse or the controller cannot take, passes as SettingsValueError (a boost::bad_lexical_cast),
    // before any text goes out.
    void Initialize();
    // One exchange; the relay's reply.
    std::string Query(const std::string& text);
    // One exchange; the reply is dropped.
    void Command(const std::string& text);
    // Stop with its exchange ended by `notAfter` at the latest: the ESC goes out at once, only the
    // wait for the answer is cut, for a stop that keeps a bound of its own.
    void StopBy(XmlRpcClient::Clock::time_point notAfter);

protected:
    MotionSettings TakeMotionSettings() override;

    void BeginConfiguration(const MotionSettings&) override {}
    void SendText(const std::string& text) override;
    bool AskMoving() override;
    void SendStop() override;

private:
    // One exchange with the relay, ended by `notAfter` at the latest; `urgent` for the stop (not held
    // to the thread's RelayExchangeDeadline), `motionPoll` for "PR MV", which keeps
    // kMotionPollInterval after the previous one.
    std::string Exchange(const std::string& text, bool urgent, bool motionPoll,
                         XmlRpcClient::Clock::time_point notAfter = XmlRpcClient::Clock::time_point::max());

    IConfiguration& m_ownerStore;
    std::shared_ptr<XmlRpcClient>& m_rpcClient;
    RelayExchangeMutex m_ioMutex;
    // When the last motion query went out (steady clock ticks); written while holding the relay.
    std::atomic<XmlRpcClient::Clock::rep> m_lastMotionPoll{0};
};

}  // namespace corvelle
