// The Halvisto plug-in's scanner: a worker reads the camera endpoint's raw pixel stream into a host image.
#include "Halvisto.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "LargeBuffer.h"
#include "StoppableTcpStream.h"
#include "TransferSize.h"
#include "debug_output.h"

extern "C" IScanner01* c99d51d064bd24b6092805d46c23e0158()
{
    return new CScanner();
}

namespace {
const char* const kService = "65344";
const int kChannels = 3;
const std::size_t kChunkSize = 4194304;
// StartScan waits for the worker's first act, which nothing can hold up; the bound only keeps the
// wait finite.
constexpr std::chrono::seconds kStartWait(10);

// The image's pages may hold an earlier image (the host library reuses them), so whatever the stream
// did not fill is cleared when the transfer ends, however it ends: complete, short, cancelled,
// interrupted or failed; by giving its pages back, so that a transfer cut short costs no memory for
// what it never received. The worker sets the end state only after this. Worker thread only.
class ZeroUnfilledOnExit {
public:
    ZeroUnfilledOnExit(unsigned char*& position, unsigned char* end) : m_position(position), m_end(end) {}
    ~ZeroUnfilledOnExit() { LargeBuffer::ClearRange(m_position, static_cast<std::size_t>(m_end - m_position)); }
    ZeroUnfilledOnExit(const ZeroUnfilledOnExit&) = delete;
    ZeroUnfilledOnExit& operator=(const ZeroUnfilledOnExit&) = delete;

private:
    unsigned char*& m_position;
    unsigned char* const m_end;
};

// The camera computer's address is a deployment value: built in, or given by the environment.
// A variable that is set but empty names no host, and scans then fail until the dialog sets one.
std::string DefaultCameraHost()
{
    const char* configured = std::getenv("HALVISTO_CAMERA_HOST");
    return configured ? configured : HALVISTO_DEFAULT_CAMERA_HOST;
}
}  // namespace

CScanner::CScanner()
    : m_progress(0.0),
      m_cancel(false),
      m_started(false),
      m_state(ScannerReady),
      m_ccdDpi(200),
      m_transportDpi(200),
      m_logicalCamera(DefaultCameraHost()),
      m_lineCount(2000),
      m_interrupt(false)
{
}

CScanner::~CScanner()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_cancel = true;
    EndWorker();
}

int CScanner::GetInterfaceVersion() { return 1; }
std::string CScanner::GetDescription() { return "Verdane inspection, raw image transport"; }
std::string CScanner::GetEmptyText() { return std::string(); }
int CScanner::GetState() { return m_state; }
int CScanner::GetZero() { return 0; }
void CScanner::Open() {}
void CScanner::Close() {}
void CScanner::DoNothing() {}
double CScanner::GetProgress() { return m_progress; }

void CScanner::StartScan()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    EndWorker();
    m_cancel = false;
    m_started = false;
    m_interrupt = false;
    m_workerThread = std::thread(&CScanner::ScanThread, this);
    std::unique_lock<std::mutex> startLock(m_startMutex);
    m_startedSignal.wait_for(startLock, kStartWait, [this] { return m_started.load(); });
}

// Returns at once: the worker sees the request before its next receive, or within a moment while
// it waits for the network.
void CScanner::StopScan()
{
    m_cancel = true;
}

void CScanner::EndWorker()
{
    if (!m_workerThread.joinable())
        return;
    m_interrupt = true;
    m_workerThread.join();  // bounded: every wait of the worker looks at the flags
}

bool CScanner::StopRequested() const
{
    return m_cancel || m_interrupt;
}

CScanner::TransferEnd CScanner::StoppedEnd()
{
    return m_interrupt ? TransferEnd::Interrupted : TransferEnd::Cancelled;
}

// A failure that the next start's interruption caused is no failure of the transfer. Any other is
// written to the debugger output with its reason, as the other scanners do.
int CScanner::FailedEnd(const char* reason)
{
    if (m_interrupt)
        return ScannerReady;
    OutputDebugStringA((std::string("Halvisto: scan failed") + (reason ? std::string(": ") + reason : "")).c_str());
    return ScannerFailed;
}

raster_descriptor_t CScanner::GetRasterDescriptor()
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_image ? m_image->get_descriptor() : raster_descriptor_t();
}

void CScanner::ScanThread()
{
    m_progress = 0.0;
    m_state = ScannerAcquiring;
    {
        std::lock_guard<std::mutex> lock(m_startMutex);
        m_started = true;
    }
    m_startedSignal.notify_all();
    int endState = ScannerFailed;
    try {
        TransferSettings settings;
        {
            std::lock_guard<std::mutex> lock(m_dataMutex);
            settings = TransferSettings{m_logicalCamera, m_lineCount, m_ccdDpi, m_transportDpi};
        }
        switch (Transfer(settings)) {
        case TransferEnd::Complete:
        case TransferEnd::Cancelled:
            m_progress = 100.0;
            endState = ScannerReady;
            break;
        case TransferEnd::Interrupted:
            endState = ScannerReady;
            break;
        }
    } catch (const std::exception& error) {
        endState = FailedEnd(error.what());
    } catch (...) {
        endState = FailedEnd(nullptr);
    }
    m_state = endState;
}

CScanner::TransferEnd CScanner::Transfer(const TransferSettings& settings)
{
    if (!IsTransferableLineCount(settings.lineCount))
        throw std::out_of_range("line count out of range");

    StoppableTcpStream stream([this] { return StopRequested(); });
    if (!stream.Connect(settings.host, kService, StoppableTcpStream::Family::IPv4, kEndpointConnectTimeout)) {
        const TransferEnd end = StoppedEnd();
        if (end == TransferEnd::Cancelled) {
            // Nothing of this scan arrived: the host must not take the previous image for it.
            std::lock_guard<std::mutex> lock(m_dataMutex);
            m_image.reset();
        }
        return end;
    }

    std::shared_ptr<image_t> image;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_image.reset();
        raster_descriptor_t descriptor(libutil::vector2t_t<int>{kWidth, settings.lineCount}, kChannels);
        descriptor.xResolution = settings.ccdDpi;
        descriptor.yResolution = settings.transportDpi;
        descriptor.sampleFormat = 4;  // 8-bit samples
        m_image.reset(new image_t(descriptor));
        image = m_image;
    }

    const raster_descriptor_t& built = image->get_descriptor();
    const std::size_t total = ImageByteCount(built);
    unsigned char* position = built.data;
    // Nothing is cleared up front: what the stream fills is overwritten anyway, and clearing the whole
    // image first would cost a pass over a few hundred megabytes before the first byte is read.
    ZeroUnfilledOnExit zeroTail(position, built.data + total);
    std::size_t remaining = total;
    m_state = ScannerAcquiring;

    while (remaining != 0) {
        if (m_interrupt)
            return TransferEnd::Interrupted;
        if (m_cancel)
            return TransferEnd::Cancelled;
        std::size_t received = 0;
        if (!stream.ReceiveSome(position, std::min(remaining, kChunkSize), received))
            return StoppedEnd();
        if (received == 0)
            break;  // the peer closed early: the rest of the image stays zero
        position += received;
        remaining -= received;
        m_progress = static_cast<double>(total - remaining) * 100.0 / static_cast<double>(total);
    }
    return TransferEnd::Complete;
}
