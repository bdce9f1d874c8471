// The Plenart plug-in's scanner: drains a camera endpoint's TCP stream on a worker thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "IScanner01.h"
#include "xmlconfiguration.h"

// Any host thread, also several at once: StartScan, StopScan and the destructor are serialised by
// m_threadMutex, the other slots touch nothing but the atomics (Open sets m_state). The worker reads m_stop and writes m_state.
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
    void ScanThread(std::string host);
    // Asks a running worker to stop and joins it; m_threadMutex is held.
    void EndWorker();

    CXMLConfiguration m_configuration;  // never loaded, so it never writes a file
    std::thread m_scanThread;
    std::atomic<int> m_state;
    std::atomic<bool> m_stop;
    std::mutex m_threadMutex;
    const std::string m_cameraHost;
};

extern CScanner* g_pScanner;
