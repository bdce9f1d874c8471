// The stepper controller's serial channel: port (re)open, line settings, and the one exchange routine.
#include "MotorController.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/bind/bind.hpp>
#include <boost/format.hpp>
#include <boost/regex.hpp>

#include "IScanner01.h"
#include "debug_output.h"
#include "serial_ports.h"

std::atomic<int> CMotorController::s_openedPortNumber(-1);

namespace {

const std::size_t kDiscardLimit = 1 << 16;

// A failure of the line itself: the device is gone or the far end closed. Not a time-out
// (operation_aborted) and not a full receive buffer (not_found).
bool IsHardError(const boost::system::error_code& error)
{
    if (!error || error == boost::asio::error::operation_aborted || error == boost::asio::error::not_found)
        return false;
    return true;
}

// The executing line goes out as one write, so lines of two threads never mix.
void WriteExecutingLine(const std::string& text, bool isCommand)
{
    const std::string line = std::string("::executing ") + (isCommand ? "command :" : "query :") + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Gives up the terminal's exclusive mode before the close: on a pseudo-terminal the mode outlives the
// descriptor while the other side stays open, and would keep every later opener out.
void ClosePort(boost::asio::serial_port& port)
{
    boost::system::error_code ignored;
    if (port.is_open())
        ::ioctl(port.native_handle(), TIOCNXCL);
    port.close(ignored);
}

}  // namespace

std::string MotorReplyText(const char* data, std::size_t size)
{
    // The buffer holds no terminating zero: its length, not a zero, ends the text.
    std::string reply(data, size);
    const std::size_t nul = reply.find('\0');
    if (nul != std::string::npos)
        reply.resize(nul);
    return reply;
}

void ApplyMForceLineSettings(boost::asio::serial_port& port)
{
    using boost::asio::serial_port_base;
    port.set_option(serial_port_base::baud_rate(9600));
    port.set_option(serial_port_base::parity(serial_port_base::parity::none));
    port.set_option(serial_port_base::character_size(8));
    port.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one));
    port.set_option(serial_port_base::flow_control(serial_port_base::flow_control::none));
}

std::string CMotorController::GetDeviceName()
{
    return (boost::format("\\\\.\\COM%1%") % s_openedPortNumber.load()).str();
}

void CMotorController::CleanUp()
{
    RecursiveMutexLock lock(m_ioMutex);
    boost::system::error_code ignored;
    m_serialPort.cancel(ignored);
    ClosePort(m_serialPort);
    OutputDebugStringA("CleanUp() exit");
}

void CMotorController::OpenPortIfNeeded(int portNumber)
{
    RecursiveMutexLock lock(m_ioMutex);
    if (m_serialPort.is_open() && portNumber == s_openedPortNumber)
        return;
    if (m_serialPort.is_open())
        CleanUp();
    s_openedPortNumber = portNumber;

    // GetDeviceName() names the port the Windows way; the port layer maps COM<n> to its device.
    const std::string device = serialports::DevicePath(s_openedPortNumber.load());
    boost::system::error_code error;
    m_serialPort.open(device, error);
    // Not shared with other programs: a second opener that locks (even root) finds the port busy, and
    // the terminal's exclusive mode refuses every other open but a privileged one, so nothing that
    // ignores the lock can steal the controller's replies either.
    if (!error && (::flock(m_serialPort.native_handle(), LOCK_EX | LOCK_NB) != 0 ||
                   ::ioctl(m_serialPort.native_handle(), TIOCEXCL) != 0)) {
        error = boost::system::error_code(errno, boost::system::system_category());
        boost::system::error_code ignored;
        m_serialPort.close(ignored);
    }
    if (error) {
        // What was tried: the port as the settings name it, and the device it stands for here.
        const std::string port = portNumber >= 1 ? "COM" + std::to_string(portNumber)
                                                 : "\"" + ComPortString + "\", which holds no COM number";
        ThrowScannerError("error opening serial port: " + error.message() + " (port " + port + ", device " + device +
                          ")");
    }

    try {
        m_applyLineSettings(m_serialPort);
    } catch (const boost::system::system_error& failure) {
        // A half-configured line would garble every exchange and the next Configure would keep it:
        // close it so that the next Configure starts over.
        ClosePort(m_serialPort);
        ThrowScannerError(failure.what());
    }
}

void CMotorController::CloseAfterHardError(const boost::system::error_code& error)
{
    if (!IsHardError(error) || !m_serialPort.is_open())
        return;
    ClosePort(m_serialPort);
    OutputDebugStringA(("serial port closed after I/O error: " + error.message()).c_str());
}

void CMotorController::DiscardStaleInput()
{
    if (!m_serialPort.is_open())
        return;
    // What earlier commands left behind (their echo and prompt) must not begin this query's reply.
    const int fd = m_serialPort.native_handle();
    ::tcflush(fd, TCIFLUSH);
    char scratch[4096];
    std::size_t discarded = 0;
    while (discarded < kDiscardLimit) {
        const ssize_t n = ::read(fd, scratch, sizeof scratch);
        if (n <= 0)
            break;  // empty (EAGAIN), or an error that the write or the read will report
        discarded += static_cast<std::size_t>(n);
    }
}

std::string CMotorController::Execute(const std::string& text, bool isCommand)
{
    std::string reply;
    WriteExecutingLine(text, isCommand);
    try {
        RecursiveMutexLock lock(m_ioMutex);
        m_ioService.restart();
        if (!isCommand)
            DiscardStaleInput();
        const std::string line = text + "\r\n";
        boost::system::error_code error;
        boost::asio::write(m_serialPort, boost::asio::buffer(line), error);
        if (error) {
            CloseAfterHardError(error);
            throw boost::system::system_error(error, "write");
        }
        if (isCommand)
            return reply;
        reply = ReadReply(text);
    } catch (const boost::system::system_error& failure) {
        ThrowScannerError(failure.what());
    }
    return reply;
}

std::string CMotorController::ReadReply(const std::string& text)
{
    boost::asio::streambuf buffer(m_replyLimit);
    m_readBuffer = &buffer;
    m_queryEcho = text;
    m_received.clear();
    m_echoPosition = std::string::npos;
    m_readFailed = true;
    m_readHardError = false;

    // The deadline is set before the read starts: if setting it fails, nothing refers to the buffer yet.
    m_readTimer.expires_from_now(m_readDeadline);
    StartRead();
    m_readTimer.async_wait(boost::bind(&CMotorController::OnReadTimeout, this, boost::placeholders::_1));
    try {
        m_ioService.run();
    } catch (...) {
        // Nothing may still refer to the buffer on this stack frame when it goes.
        boost::system::error_code ignored;
        m_serialPort.cancel(ignored);
        m_readTimer.cancel(ignored);
        m_ioService.restart();
        m_ioService.run();
        m_readBuffer = nullptr;
        throw;
    }
    m_readBuffer = nullptr;

    if (m_readFailed)
        ThrowScannerError("motor controller: read error");

    // The reply is the query's own: from its echo on, the prompt and what came with it.
    const auto tail = buffer.data();
    std::string bytes = m_received.substr(m_echoPosition);
    bytes.append(boost::asio::buffers_begin(tail), boost::asio::buffers_end(tail));
    return MotorReplyText(bytes.data(), bytes.size());
}

void CMotorController::StartRead()
{
    m_readPending = true;
    boost::asio::async_read_until(
        m_serialPort, *m_readBuffer, boost::regex(">|\\?"),
        boost::bind(&CMotorController::OnReadComplete, this, boost::placeholders::_1, boost::placeholders::_2));
}

void CMotorController::OnReadComplete(const boost::system::error_code& error, std::size_t bytesTransferred)
{
    m_readPending = false;
    if (error || bytesTransferred == 0) {
        // A time-out, a full buffer (not_found) or a failed line.
        m_readFailed = true;
        m_readHardError = IsHardError(error);
        if (m_readHardError)
            CloseAfterHardError(error);
        boost::system::error_code ignored;
        m_readTimer.cancel(ignored);
        return;
    }

    // Take everything up to and including the prompt out of the buffer.
    const auto data = m_readBuffer->data();
    m_received.append(boost::asio::buffers_begin(data), boost::asio::buffers_begin(data) + bytesTransferred);
    m_readBuffer->consume(bytesTransferred);
    if (m_echoPosition == std::string::npos)
        m_echoPosition = m_received.find(m_queryEcho);

    // The prompt ends the reply only when it follows the query's own echo; an earlier one belongs
    // to input that was still on its way when the query was written.
    const bool ownPrompt = m_echoPosition != std::string::npos &&
                           m_echoPosition + m_queryEcho.size() < m_received.size();
    if (!ownPrompt) {
        if (m_received.size() + m_readBuffer->size() >= m_replyLimit) {
            m_readFailed = true;
            boost::system::error_code ignored;
            m_readTimer.cancel(ignored);
            return;
        }
        StartRead();
        return;
    }
    m_readFailed = false;
    boost::system::error_code ignored;
    m_readTimer.cancel(ignored);
}

void CMotorController::OnReadTimeout(const boost::system::error_code& error)
{
    // A cancelled timer, or a deadline whose handler was already queued when the read completed:
    // neither is a time-out.
    if (error || !m_readPending)
        return;
    m_readFailed = true;
    boost::system::error_code ignored;
    m_serialPort.cancel(ignored);
}
