// The Plenart plug-in's scanner: a probe that connects to a camera endpoint and drains its stream.
#include "Plenart.h"

#include "CameraHost.h"
#include "TcpClient.h"

static const char* const kSource = "Plenart";
// Names the camera endpoint's host, which otherwise is the build's; an empty one fails every scan.
static const char* const kHostVariable = "PLENART_CAMERA_HOST";

CScanner* g_pScanner = nullptr;

extern "C" IScanner01* c99d51d064bd24b6092805d46c23e0158()
{
    CScanner* scanner = new CScanner();
    g_pScanner = scanner;
    return scanner;
}

// A failed transfer ends the scan in ScannerFailed and says why on the debugger output, naming the
// endpoint it tried: "Plenart: scan failed: Connection refused: tried camera endpoint ...".
CScanner::CScanner()
    : m_state(ScannerCreated),
      m_cameraHost(ConfiguredCameraHost(kHostVariable, PLENART_DEFAULT_CAMERA_HOST)),
      m_cameraHostSource(ConfiguredCameraHostSource(kHostVariable)),
      m_worker(kSource, m_state)
{
}

CScanner::~CScanner()
{
    m_worker.Stop();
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
    // A worker still runs when Open came during its transfer: the worker ends it before the new
    // scan's state is set, so that its last word cannot overwrite the new scan's.
    if (!m_worker.StartIfReady([this] { Scan(); }))
        ThrowScannerError("Scanner is not ready.", kSource, __LINE__);
}

void CScanner::StopScan()
{
    m_worker.Stop();  // bounded: every wait of the transfer looks at the stop request
}

void CScanner::Scan()
{
    try {
        CTcpClient client(m_cameraHost, m_cameraHostSource, [this] { return m_worker.Cancelled(); });
        client.Run();
    } catch (...) {
        // A transfer that was told to stop never reports its failure: the stop leaves the scanner
        // ready for the next scan, as the end of the stream does.
        if (!m_worker.Cancelled())
            throw;
    }
    m_state = ScannerReady;
}

void CScanner::DoNothing() {}
double CScanner::GetProgress() { return 0.0; }
bool CScanner::ShowSettingsDialog(wxWindow*) { return false; }
raster_descriptor_t CScanner::GetRasterDescriptor() { return raster_descriptor_t(); }
