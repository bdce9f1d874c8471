// The Plenart plug-in's scanner: a probe that connects to a camera endpoint and drains its stream.
#include "Plenart.h"

#include <cstdlib>

#include "TcpClient.h"

static const char* const kSource = "Plenart";

CScanner* g_pScanner = nullptr;

extern "C" IScanner01* c99d51d064bd24b6092805d46c23e0158()
{
    CScanner* scanner = new CScanner();
    g_pScanner = scanner;
    return scanner;
}

namespace {
// The camera computer's address is a deployment value: built in, or given by the environment.
// A variable that is set but empty names no host, and scans then fail.
std::string CameraHost()
{
    const char* configured = std::getenv("PLENART_CAMERA_HOST");
    return configured ? configured : PLENART_DEFAULT_CAMERA_HOST;
}
}  // namespace

CScanner::CScanner() : m_state(ScannerCreated), m_stop(false), m_cameraHost(CameraHost()) {}

CScanner::~CScanner()
{
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        EndWorker();
    }
    if (g_pScanner == this)
        g_pScanner = nullptr;
}

int CScanner::GetInterfaceVersion() { return 1; }
std::string CScanner::GetDescription() { return "Plenart"; }
std::string CScanner::GetEmptyText() { return std::string(); }
int CScanner::GetState() { return m_state; }
int CScanner::GetZero() { return 0; }
void CScanner::Open() { m_state = ScannerReady; }
void CScanner::Close() {}

void CScanner::StartScan()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_state != ScannerReady)
        ThrowScannerError("Scanner is not ready.", kSource, __LINE__);
    // A worker still runs when Open came during its transfer. It ends before the new scan's state is
    // set, so its last word cannot overwrite the new scan's.
    EndWorker();
    int expected = ScannerReady;
    if (!m_state.compare_exchange_strong(expected, ScannerAcquiring))
        ThrowScannerError("Scanner is not ready.", kSource, __LINE__);
    m_stop = false;
    try {
        m_scanThread = std::thread(&CScanner::ScanThread, this, m_cameraHost);
    } catch (...) {
        m_state = ScannerReady;
        throw;
    }
}

void CScanner::StopScan()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    EndWorker();
}

void CScanner::EndWorker()
{
    if (!m_scanThread.joinable())
        return;
    m_stop = true;
    m_scanThread.join();  // bounded: every wait of the worker looks at m_stop
}

void CScanner::ScanThread(std::string host)
{
    bool failed = false;
    try {
        CTcpClient client(host, [this] { return m_stop.load(); });
        client.Run();
    } catch (...) {
        failed = true;
    }
    // The end of the stream and a stop both leave the scanner ready for the next scan; a worker that
    // was told to stop never reports the failure of its interrupted transfer.
    m_state = failed && !m_stop ? ScannerFailed : ScannerReady;
}

void CScanner::DoNothing() {}
double CScanner::GetProgress() { return 0.0; }
bool CScanner::ShowSettingsDialog(wxWindow*) { return false; }
raster_descriptor_t CScanner::GetRasterDescriptor() { return raster_descriptor_t(); }
