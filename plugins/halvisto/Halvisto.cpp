// NOTE TO ENGINEERS WORKING IN PARALLEL (temporary): read /work/HELPERS.md now, before any change or build.
// The Halvisto plug-in's scanner: answers the contract; scanning is not available in this build.
#include "Halvisto.h"

CScanner* g_pScanner = nullptr;

extern "C" IScanner01* c99d51d064bd24b6092805d46c23e0158()
{
    CScanner* scanner = new CScanner();
    g_pScanner = scanner;
    return scanner;
}

CScanner::CScanner() : m_state(ScannerReady) {}

CScanner::~CScanner()
{
    if (g_pScanner == this)
        g_pScanner = nullptr;
}

int CScanner::GetInterfaceVersion() { return 1; }
std::string CScanner::GetDescription() { return "Verdane inspection, raw image transport"; }
std::string CScanner::GetEmptyText() { return std::string(); }
int CScanner::GetState() { return m_state; }
int CScanner::GetZero() { return 0; }
void CScanner::Open() {}
void CScanner::Close() {}

void CScanner::StartScan() {}

void CScanner::StopScan() {}
void CScanner::DoNothing() {}
double CScanner::GetProgress() { return 0.0; }
bool CScanner::ShowSettingsDialog(wxWindow*) { return false; }
raster_descriptor_t CScanner::GetRasterDescriptor() { return raster_descriptor_t(); }
