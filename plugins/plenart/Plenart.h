// The Plenart plug-in's scanner: drains a camera endpoint's TCP stream on a worker thread.
#pragma once

#include <atomic>
#include <string>

#include "IScanner01.h"
#include "ScanWorker.h"
#include "xmlconfiguration.h"

// Any host thread, also several at once: StartScan, StopScan and the destructor start and stop the
// worker, which serialises them; the other slots touch nothing but m_state (Open sets it). The
// worker's scan looks at the worker's stop request and writes m_state.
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
    void Scan();

    CXMLConfiguration m_configuration;  // never loaded, so it never writes a file
    std::atomic<int> m_state;
    const std::string m_cameraHost;
    const std::string m_cameraHostSource;  // where m_cameraHost was set, for the failure messages
    ScanWorker m_worker;
};

extern CScanner* g_pScanner;
