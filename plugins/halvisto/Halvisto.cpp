// The Halvisto plug-in's scanner: a worker reads the camera endpoint's raw pixel stream into a host image.
#include "Halvisto.h"

#include <algorithm>
#include <stdexcept>

#include "CameraHost.h"
#include "LargeBuffer.h"
#include "StoppableTcpStream.h"
#include "TransferSize.h"

extern "C" IScanner01* c99d51d064bd24b6092805d46c23e0158()
{
    return new CScanner();
}

namespace {
const char* const kService = "65344";
const int kChannels = 3;
const std::size_t kChunkSize = 4194304;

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

// Names a new scanner's host, which otherwise is the build's; an empty one fails every scan until the
// settings dialog sets one.
const char* const kHostVariable = "HALVISTO_CAMERA_HOST";
}  // namespace

// A failed scan writes "Halvisto: scan failed: <reason>" to the debugger output, as the other
// scanners do.
CScanner::CScanner()
    : m_progress(0.0),
      m_state(ScannerReady),
      m_ccdDpi(200),
      m_transportDpi(200),
      m_logicalCamera(ConfiguredCameraHost(kHostVariable, HALVISTO_DEFAULT_CAMERA_HOST)),
      m_hostSource(ConfiguredCameraHostSource(kHostVariable)),
      m_lineCount(2000),
      m_worker("Halvisto", m_state)
{
}

CScanner::~CScanner()
{
    m_worker.Interrupt();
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
    MutexLock lock(m_threadMutex);
    // The previous worker ends first, so that it no longer writes the progress that the new scan
    // starts at 0.
    m_worker.Interrupt();
    m_progress = 0.0;
    m_worker.Start([this] { Scan(); });
}

// Returns at once: the worker sees the request before its next receive, or within a moment while
// it waits for the network.
void CScanner::StopScan()
{
    m_worker.Cancel();
}

// A stop by the next start (or the destructor) interrupts the transfer; a stop by the host cancels it.
CScanner::TransferEnd CScanner::StoppedEnd()
{
    return m_worker.Interrupted() ? TransferEnd::Interrupted : TransferEnd::Cancelled;
}

raster_descriptor_t CScanner::GetRasterDescriptor()
{
    MutexLock lock(m_dataMutex);
    return m_image ? m_image->get_descriptor() : raster_descriptor_t();
}

// A failure ends in ScannerFailed with its reason, unless the next start's interruption caused it
// (the worker sees to both).
void CScanner::Scan()
{
    TransferSettings settings;
    {
        MutexLock lock(m_dataMutex);
        settings = TransferSettings{m_logicalCamera, m_hostSource, m_lineCount, m_ccdDpi, m_transportDpi};
    }
    // A cancelled transfer is finished as far as it went; an interrupted one leaves its progress.
    if (Transfer(settings) != TransferEnd::Interrupted)
        m_progress = 100.0;
    m_state = ScannerReady;
}

CScanner::TransferEnd CScanner::Transfer(const TransferSettings& settings)
{
    if (!IsTransferableLineCount(settings.lineCount))
        throw std::out_of_range("line count out of range");

    StoppableTcpStream stream([this] { return m_worker.Cancelled(); }, settings.hostSource);
    if (!stream.Connect(settings.host, kService, StoppableTcpStream::Family::IPv4, kEndpointConnectTimeout)) {
        const TransferEnd end = StoppedEnd();
        if (end == TransferEnd::Cancelled) {
            // Nothing of this scan arrived: the host must not take the previous image for it.
            MutexLock lock(m_dataMutex);
            m_image.reset();
        }
        return end;
    }

    std::shared_ptr<image_t> image;
    {
        MutexLock lock(m_dataMutex);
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
        if (m_worker.Cancelled())
            return StoppedEnd();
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
