// The scanner body that the grabber plug-ins with a stage share: the settings store and the stage
// controller, the host's slots around the scan thread, and the scan thread running the stage scan.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "IScanner01.h"
#include "Locking.h"
#include "MotorController.h"
#include "ScanWorker.h"
#include "StageScan.h"
#include "xmlconfiguration.h"

class StageScanner;

// What names a plug-in's stage scanner.
struct StageScannerNames {
    const char* source;        // on the debugger output: "<source>: scan failed: ..."
    const char* description;   // GetDescription's text
    const char* settingsFile;  // the file in the settings folder, e.g. "ferrolinset.xml"
};

// What a plug-in adds to the shared body: its names, its camera, what that camera takes for a scan,
// and the plug-in's source in the suffix of the body's error texts. The plug-in keeps one for the
// module's life beside its camera, so that a scan thread never calls into a scanner under
// destruction (the body's destructor joins the scan thread before its parts are gone). Stateless:
// the scanners of one module share it, and with it the module's camera, whose operations take turns
// by the camera's own lock. Threads: OpenCamera, CloseCamera, ThrowError and Forget come from the
// host's thread under the scanner's control lock; CaptureExtent, CheckCapture, PrepareCapture,
// StartCapture and ScanOperations from the scan thread; CameraProgress and GetRasterDescriptor from
// any host thread. The camera operations of two scanners may come at once.
class StageScannerParts {
public:
    const StageScannerNames names;

    virtual void OpenCamera(CXMLConfiguration& configuration) = 0;
    virtual void CloseCamera() = 0;
    virtual double CameraProgress() = 0;
    virtual raster_descriptor_t GetRasterDescriptor() = 0;
    // Throws `text` as the contract's exception with the plug-in's source and line in its suffix, so
    // that the body's texts ("Scanner is busy!", the ProgramData text) name the plug-in.
    [[noreturn]] virtual void ThrowError(const std::string& text) = 0;
    // The module forgets `scanner` (its g_pScanner) when it is the one it holds: the scanner is being
    // deleted, its scan thread joined.
    virtual void Forget(const StageScanner& scanner) = 0;

    // What the capture of a scan with `settings` takes (a line count, a length); throws, before the
    // stage moves, for settings that the camera cannot scan with.
    virtual int CaptureExtent(const StageSnapshot& settings) = 0;
    // Throws, before the stage moves, what a capture of `extent` at `resolution` would fail on if it
    // started now: no camera open, a capture still armed or failed, no usable raster, a raster that
    // cannot be had ("not enough memory for a raster of N lines (B bytes)").
    virtual void CheckCapture(const double resolution[2], int extent) = 0;
    // Readies the camera's buffer for a capture of `extent` at `resolution` (dpi along the sensor, along
    // the transport), asking `stop` as it goes.
    virtual void PrepareCapture(const double resolution[2], int extent,
                                const std::function<bool()>& stop) = 0;
    // Sets the resolutions and arms the capture.
    virtual void StartCapture(const double resolution[2], bool waitForSync, int extent) = 0;
    // The camera's state, abort, intake, output lines and shortfall for the stage scan.
    virtual StageScanCamera ScanOperations() = 0;

protected:
    explicit StageScannerParts(const StageScannerNames& scannerNames) : names(scannerNames) {}
    ~StageScannerParts() = default;
};

// The parts that every grabber camera offers under the same names; the plug-in adds the rest.
template <typename Camera>
class GrabberScannerParts : public StageScannerParts {
public:
    void CloseCamera() override { m_camera.Close(); }
    double CameraProgress() override { return m_camera.GetProgress(); }
    raster_descriptor_t GetRasterDescriptor() override { return m_camera.GetRasterDescriptor(); }
    StageScanCamera ScanOperations() override
    {
        Camera* const camera = &m_camera;
        StageScanCamera scan;
        scan.state = [camera] { return camera->GetState(); };
        scan.abortCapture = [camera] { return camera->AbortCapture(); };
        scan.intake = [camera] { return camera->CaptureIntake(); };
        scan.outputLines = [camera] { return camera->CaptureOutputLines(); };
        scan.shortfall = [camera] { return camera->CaptureShortfall(); };
        return scan;
    }

protected:
    GrabberScannerParts(const StageScannerNames& scannerNames, Camera& camera)
        : StageScannerParts(scannerNames), m_camera(camera)
    {
    }
    ~GrabberScannerParts() = default;

    Camera& m_camera;
};

// The stage, the state and the scan thread of a grabber plug-in with a stage; its CScanner builds on
// it, giving its parts. Host threads call every slot; the scan thread runs the stage scan. Open,
// Close, StartScan, StopScan and the destructor are serialised by m_controlMutex (they start, stop and
// join the scan thread); GetState and GetProgress read atomics and may come from any thread at any
// time. ShowSettingsDialog runs on the host's GUI thread and may drive the stage while a scan runs.
class StageScanner : public IScanner01 {
public:
    ~StageScanner() override;

    int GetInterfaceVersion() override;
    std::string GetDescription() override;
    std::string GetEmptyText() override;
    int GetState() override;
    int GetZero() override;
    // Stops a running scan, loads the settings file, initialises the stage and opens the camera.
    void Open() override;
    // Stops a running scan, saves the record into the store and closes the camera.
    void Close() override;
    void StartScan() override;
    void StopScan() override;
    void DoNothing() override;
    // 0 after a scan stopped before its capture completed; otherwise the camera's.
    double GetProgress() override;
    bool ShowSettingsDialog(wxWindow* parent) override;
    raster_descriptor_t GetRasterDescriptor() override;

protected:
    // `parts` is borrowed for the scanner's life.
    explicit StageScanner(StageScannerParts& parts);

private:
    // The scan thread's procedure: the settings' check and the camera's (both before the stage
    // moves), then the stage scan; a failure stops a stage it left moving and aborts the capture
    // (FailedScanCleanUp) before the thread takes ScannerFailed.
    void ScanProcedure();

    StageScannerParts& m_parts;
    // Declared in this order so the controller saves the record into the store before the store,
    // destroyed last, writes its file.
    CXMLConfiguration m_configuration;
    CMotorController m_motorController;
    std::atomic<int> m_state;
    ScanWorker m_worker;
    // Set by the scan thread when the host stopped the scan before its capture completed: its
    // progress reads 0. Cleared by the next start.
    std::atomic<bool> m_scanCancelled;
    // Taken by Open, Close, StartScan, StopScan and the destructor, so that the host's calls run one at
    // a time. It guards no member of its own: the record and the controller keep their own lock, the
    // state and the cancel mark are atomic, the worker guards its thread.
    Mutex m_controlMutex;
};
