// The Lintaro plug-in's scanner: a placeholder that never scans and shows the camera-link dialog.
#include "Lintaro.h"

#include "MyConfDialg.h"
#include "PropertyGridLibrary.h"

extern "C" IScanner01* c99d51d064bd24b6092805d46c23e0158()
{
    return new CScanner();
}

int CScanner::GetInterfaceVersion() { return 1; }
std::string CScanner::GetDescription() { return "place holder"; }
std::string CScanner::GetEmptyText() { return std::string(); }
int CScanner::GetState() { return ScannerCreated; }
int CScanner::GetZero() { return 0; }
// The property grid arrives with this plug-in, after the host's toolkit has started, so the toolkit
// has not set it up, and a grid built without its set-up crashes.
void CScanner::Open() { PreparePropertyGridLibrary(); }
void CScanner::Close() {}
void CScanner::StartScan() {}
void CScanner::StopScan() {}
void CScanner::DoNothing() {}
double CScanner::GetProgress() { return 0.0; }

// The dialog never has a parent, whatever the host passes, and nothing entered in it is kept. A host
// may show it without opening the scanner first.
bool CScanner::ShowSettingsDialog(wxWindow*)
{
    PreparePropertyGridLibrary();
    MyConfDialg dialog(wxEmptyString, wxDefaultPosition, wxSize(578, 643));
    dialog.ShowModal();
    return true;
}

raster_descriptor_t CScanner::GetRasterDescriptor() { return raster_descriptor_t(); }
