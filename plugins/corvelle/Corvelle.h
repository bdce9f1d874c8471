// The Corvelle plug-in's scanner: a networked scanner device found by broadcast and driven by XML-RPC.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "IScanner01.h"
#include "Locking.h"
#include "ScanWorker.h"
#include "camera.h"
#include "motorcontroller.h"
#include "xmlconfiguration.h"

class XmlRpcClient;

// Host threads call every slot; the worker runs the scan procedure. Open, Close, StartScan, StopScan
// and the destructor are serialised by m_controlMutex (they start, stop and join the worker, and
// replace the clients and the camera); GetState and GetProgress read atomics and may come from any
// thread at any time. m_cameraMutex also guards the camera's image between the host's
// GetRasterDescriptor and the worker, which makes a new image for every scan. ShowSettingsDialog
// runs on the host's GUI thread and may drive the stage while a scan runs.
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
    using Clock = std::chrono::steady_clock;

    // What one scan takes from the settings record, read together under the record's lock.
    struct ScanGeometry {
        int lineCount;
        double ccdResolution;        // dpi along the line
        double transportResolution;  // dpi along the transport
        bool operator==(const ScanGeometry& other) const;
    };

    // The worker's procedure: the camera of the moment, then the scan.
    void RunScan();
    void ScanProcedure(const std::shared_ptr<corvelle::CCamera>& camera);
    // Throws when the settings give no finite positive transport resolution or a line count that
    // does not fit one image.
    ScanGeometry ReadScanGeometry();
    // A new image for the scan, made under m_cameraMutex: the host may be copying the old descriptor.
    void PrepareImage(corvelle::CCamera& camera, const ScanGeometry& geometry) EXCLUDES(m_cameraMutex);
    // Waits while the camera captures or the stage travels, or until a cancel.
    void WatchAcquisition(corvelle::CCamera& camera, bool motor);
    // The move to the place position after the travel, and its wait; after a cancel, first the end
    // of the travel, all of it inside the stop's bound.
    void PutStageAway();
    // The ESC of a scan that failed while its stage may move, within the stop's bound after a cancel.
    void StopStageAfterFailure();

    // Members in the order the system gives them: destruction saves the record into the store
    // (the controller) before the store writes its file.
    std::shared_ptr<XmlRpcClient> m_motorClient;
    CXMLConfiguration m_configuration;
    corvelle::CMotorController m_motorController;
    std::atomic<int> m_state;
    // The scan's thread; its cancel's time is where the worker's wind-down bounds count from.
    ScanWorker m_worker;
    std::string m_scannerAddress GUARDED_BY(m_controlMutex);
    std::string m_localAddress GUARDED_BY(m_controlMutex);
    std::shared_ptr<corvelle::CCamera> m_camera GUARDED_BY(m_cameraMutex);
    Mutex m_cameraMutex;
    Mutex m_controlMutex;
};

extern CScanner* g_pScanner;
