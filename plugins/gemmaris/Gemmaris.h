// The Gemmaris plug-in's scanner: two frame grabbers merged into one image, and an MForce stage.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "IScanner01.h"
#include "MotorController.h"
#include "ScanWorker.h"
#include "xmlconfiguration.h"

// Host threads call every slot; the scan thread runs the scan procedure. Open, Close, StartScan,
// StopScan and the destructor are serialised by m_controlMutex (they start, stop and join the scan
// thread); GetState and GetProgress read atomics and may come from any thread at any time.
// ShowSettingsDialog runs on the host's GUI thread and may drive the stage while a scan runs.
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
    // What one scan hands the camera, read together under the record's lock. The camera turns the
    // length into lines and sums camera lines itself.
    struct ScanGeometry {
        double transportResolution;  // dpi along the transport
        int lengthMicrometres;
        double ccdResolution;        // dpi along the sensor
        bool softsync;
    };

    void ScanProcedure();
    // Throws when the settings give no finite positive transport resolution, a travel longer than
    // the 32-bit length in micrometres, no output line, or a raster beyond the image record's size.
    ScanGeometry ReadScanGeometry();

    // Declared in this order so the controller saves the record into the store before the store,
    // destroyed last, writes its file.
    CXMLConfiguration m_configuration;
    CMotorController m_motorController;
    std::atomic<int> m_state;
    ScanWorker m_worker;
    // Set by the scan thread when the host stopped the scan before its capture completed: its
    // progress then reads 0. Cleared by the next start.
    std::atomic<bool> m_scanCancelled;
    std::mutex m_controlMutex;
};

extern CScanner* g_pScanner;
