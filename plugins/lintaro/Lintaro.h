// The Lintaro plug-in's scanner.
#pragma once

#include "IScanner01.h"

// A placeholder that acquires nothing and always reports ScannerCreated; its settings dialog is the
// camera-link configuration dialog. No data of its own. Host threads; the dialog on the GUI thread.
class CScanner : public IScanner01 {
public:
    int GetInterfaceVersion() override;
    std::string GetDescription() override;
    std::string GetEmptyText() override;
    int GetState() override;
    int GetZero() override;
    void Open() override;
    void Close() override;
    void StartScan() override;
    void StopScan() override;
    void DoNothing() override;
    double GetProgress() override;
    bool ShowSettingsDialog(wxWindow* parent) override;
    raster_descriptor_t GetRasterDescriptor() override;
};
