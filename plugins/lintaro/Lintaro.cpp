// The Lintaro plug-in's scanner: a placeholder that never scans.
#include "Lintaro.h"

extern "C" IScanner01* c99d51d064bd24b6092805d46c23e0158()
{
    return new CScanner();
}

CScanner::CScanner() : m_state(ScannerCreated) {}

CScanner::~CScanner() {}

int CScanner::GetInterfaceVersion() { return 1; }
std::string CScanner::GetDescription() { return "place holder"; }
std::string CScanner::GetEmptyText() { return std::string(); }
int CScanner::GetState() { return ScannerCreated; }
int CScanner::GetZero() { return 0; }
void CScanner::Open() {}
void CScanner::Close() {}

void CScanner::StartScan() {}

void CScanner::StopScan() {}
void CScanner::DoNothing() {}
double CScanner::GetProgress() { return 0.0; }
bool CScanner::ShowSettingsDialog(wxWindow*) { return false; }
raster_descriptor_t CScanner::GetRasterDescriptor() { return raster_descriptor_t(); }
