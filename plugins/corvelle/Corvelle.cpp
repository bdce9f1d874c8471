// The Corvelle plug-in's scanner: answers the contract; scanning is not available in this build.
#include "Corvelle.h"

#include "SettingsDialog.h"

static const char* const kSource = "Corvelle";

CScanner* g_pScanner = nullptr;

extern "C" IScanner01* c99d51d064bd24b6092805d46c23e0158()
{
    CScanner* scanner = new CScanner();
    g_pScanner = scanner;
    return scanner;
}

CScanner::CScanner() : m_state(ScannerCreated) {}

CScanner::~CScanner()
{
    if (g_pScanner == this)
        g_pScanner = nullptr;
}

int CScanner::GetInterfaceVersion() { return 1; }
std::string CScanner::GetDescription() { return "Verdane Desktop"; }
std::string CScanner::GetEmptyText() { return std::string(); }
int CScanner::GetState() { return m_state; }
int CScanner::GetZero() { return 0; }
void CScanner::Open() {}
void CScanner::Close() {}

void CScanner::StartScan()
{
    if (m_state != ScannerReady)
        throw IScannerBase::Exception(ErrorText("Scanner is busy!", kSource, __LINE__).c_str());
}

void CScanner::StopScan() {}
void CScanner::DoNothing() {}
double CScanner::GetProgress() { return 0.0; }
bool CScanner::ShowSettingsDialog(wxWindow* parent)
{
    return corvelle::ShowCorvelleSettingsDialog(parent, m_motorController);
}
raster_descriptor_t CScanner::GetRasterDescriptor()
{
    throw IScannerBase::Exception(ErrorText("image was not set up", kSource, __LINE__).c_str());
}
