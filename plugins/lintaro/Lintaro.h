// The Lintaro plug-in's scanner.
#pragma once

#include <atomic>

#include "IScanner01.h"

// Host threads only.
class CScanner : public IScanner01 {
public:
    CScanner();
    ~CScanner() override;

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

private:
    std::atomic<int> m_state;  // never leaves ScannerCreated
};
