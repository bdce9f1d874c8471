// The MForce stepper controller on a serial port: settings record, serial channel and motion commands.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/streambuf.hpp>

#include "Locking.h"
#include "MotorChannel.h"
#include "MotorMotion.h"
#include "ScannerSettings.h"
#include "xmlconfiguration.h"

// The stepper controller that moves the scan table. It is the scanner's settings record (the dialog's
// validators write straight into it) and owns the serial line to the MForce controller, the channel
// on which the shared motion code (MotorMotion) sends its texts.
//
// Ownership: the scanner holds its store and its controller as members, the store declared FIRST so
// that it is built before and destroyed after the controller:
//     CXMLConfiguration m_configuration;
//     CMotorController m_motorController{m_configuration};
// The controller borrows that store for its whole life: Initialize() loads the record from it, and the
// destructor saves the record into it (nothing is written while the last Load failed), then closes
// the port. No module-wide scanner pointer is involved, so scanners may be deleted in any order.
//
// Threads: any thread; the host's thread, the settings dialog's GUI thread and a scan worker may use
// one controller at once. m_ioMutex is the record's own lock (RecordMutex()): it is held for each
// exchange on the wire, for the port (re)open step, and while a snapshot of the record is taken at the
// start of Configure, the moves and Home, so one lock orders both the record and the wire. A sequence of texts (Configure, Home) is not held under one lock.
// WaitWithProgress and Home show a progress dialog: GUI thread only.
//
// Errors are IScannerBase::Exception: "error opening serial port: <system message> (port COM<n>,
// device <path>)",
// "motor controller: read error" (also with the answer to "PR MV" when it is not 0 or 1), a system
// error's text for other I/O failures, or
// "motor settings: ..." (with the file-and-line suffix) for settings that give no valid step count.
class CMotorController : public ScannerSettings, private MotorChannel, public MotorMotion {
public:
    explicit CMotorController(IConfiguration& ownerStore);
    // Saves the record into the owner's store (failures ignored), then CleanUp.
    ~CMotorController();
    CMotorController(const CMotorController&) = delete;
    CMotorController& operator=(const CMotorController&) = delete;

    // Loads the record from the owner's store, checks it (CheckStageSettings), then Configure. System
    // errors become IScannerBase::Exception; a malformed stored value, or one the settings dialog would
    // refuse or the controller cannot take, passes as SettingsValueError (a boost::bad_lexical_cast),
    // before any text goes out.
    void Initialize();
    // Configure, the moves, IsMoving, Stop, WaitWithProgress and Home are MotorMotion's: Configure runs
    // UpdateDerived and, with motorpresent, opens the port when needed and sends "em 0" and the
    // configuration texts as queries; the moves, "HM" and "P 0" are queries; Stop sends ESC as a command.

    // Cancels pending I/O, closes the port (errors ignored) and reports "CleanUp() exit".
    void CleanUp();
    // "\\.\COM<n>" for the port number last tried.
    static std::string GetDeviceName();
    // One exchange: the text and CR LF; a query's reply (echo, answer lines, prompt) is returned.
    std::string Execute(const std::string& text, bool isCommand);

protected:
    // UpdateDerived and the copy of the fields, under m_ioMutex.
    MotionSettings TakeMotionSettings() override;

    // The serial channel: the port step and "em 0", texts as queries, "PR MV" parsed, ESC as a command.
    void BeginConfiguration(const MotionSettings& settings) override;
    void SendText(const std::string& text) override;
    bool AskMoving() override;
    void SendStop() override;

    // Opens the port unless it is open on that number already; takes m_ioMutex.
    void OpenPortIfNeeded(int portNumber);
    // Closes the port after an error that ends the line (EOF, EIO), so that the next Configure reopens it.
    void CloseAfterHardError(const boost::system::error_code& error) REQUIRES(m_ioMutex);
    void DiscardStaleInput() REQUIRES(m_ioMutex);
    std::string ReadReply(const std::string& text) REQUIRES(m_ioMutex);
    void StartRead() REQUIRES(m_ioMutex);

    // Run by m_ioService inside ReadReply.
    void OnReadComplete(const boost::system::error_code& error, std::size_t bytesTransferred) REQUIRES(m_ioMutex);
    void OnReadTimeout(const boost::system::error_code& error) REQUIRES(m_ioMutex);

    // The record's lock, which also serialises the exchanges and the port (re)open step.
    RecursiveMutex& m_ioMutex;
    IConfiguration& m_ownerStore;
    boost::asio::io_context m_ioService GUARDED_BY(m_ioMutex);
    boost::asio::serial_port m_serialPort GUARDED_BY(m_ioMutex);
    boost::asio::deadline_timer m_readTimer GUARDED_BY(m_ioMutex);
    bool m_readFailed GUARDED_BY(m_ioMutex);

    // State of the running query's read, touched only by Execute and its handlers.
    bool m_readPending GUARDED_BY(m_ioMutex);          // a read operation is outstanding
    bool m_readHardError GUARDED_BY(m_ioMutex);        // the line itself failed (EOF, EIO, ...)
    std::string m_queryEcho GUARDED_BY(m_ioMutex);     // the query's own text, which the reply must follow
    std::string m_received GUARDED_BY(m_ioMutex);      // bytes taken out of the buffer so far, up to a prompt
    std::size_t m_echoPosition GUARDED_BY(m_ioMutex);  // where the echo starts in m_received, or npos
    // The exchange's receive buffer (bounded), on ReadReply's stack.
    boost::asio::streambuf* m_readBuffer GUARDED_BY(m_ioMutex) PT_GUARDED_BY(m_ioMutex);

    // Deadline of a query's read (1.5 s) and the receive buffer's cap; tests may shorten them.
    boost::posix_time::time_duration m_readDeadline GUARDED_BY(m_ioMutex);
    std::size_t m_replyLimit GUARDED_BY(m_ioMutex);
    // The five line settings of a freshly opened port; a test may make one of them fail.
    std::function<void(boost::asio::serial_port&)> m_applyLineSettings GUARDED_BY(m_ioMutex);

    // The COM number that the last (re)open step tried, -1 at load; shared by the module's controllers.
    static std::atomic<int> s_openedPortNumber;
};

// The five line settings of the MForce line: 9600 baud, no parity, 8 data bits, 1 stop bit, no flow
// control, each applied by reading the port's state, changing one setting and writing it back.
void ApplyMForceLineSettings(boost::asio::serial_port& port);

// A reply as text from the received bytes: all `size` bytes, cut at the first NUL if one came.
std::string MotorReplyText(const char* data, std::size_t size);

// The "PR MV" reply: without its first LF, split at every CR; the second piece tells the motion (see
// ParseMotionAnswer: an answer that is not 0 or 1 is a read error).
bool ParseMovingReply(const std::string& reply);
