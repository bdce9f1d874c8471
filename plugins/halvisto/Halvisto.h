// The Halvisto plug-in's scanner: receives one raw image per scan from a camera endpoint over TCP.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "IScanner01.h"
#include "Locking.h"
#include "ScanWorker.h"

// Any host thread; StartScan is serialised by m_threadMutex, and the settings dialog runs on the
// host's GUI thread. The image and the settings are shared by the host's threads and the worker;
// state and progress are atomic. StopScan only asks the worker to stop and returns at once; the next
// StartScan, or the destructor, interrupts the worker and joins it.
class CScanner : public IScanner01 {
public:
    // Pixels per line of every image, three 8-bit samples each; lines are sent one after the other.
    static const int kWidth = 7296;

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
    // What one transfer works with, read once under m_dataMutex when the worker starts.
    struct TransferSettings {
        std::string host;
        std::string hostSource;
        int lineCount;
        int ccdDpi;
        int transportDpi;
    };
    enum class TransferEnd { Complete, Cancelled, Interrupted };

    void Scan();
    TransferEnd Transfer(const TransferSettings& settings);
    TransferEnd StoppedEnd();

    std::shared_ptr<image_t> m_image GUARDED_BY(m_dataMutex);
    std::atomic<double> m_progress;
    std::atomic<int> m_state;
    int m_ccdDpi GUARDED_BY(m_dataMutex);
    int m_transportDpi GUARDED_BY(m_dataMutex);
    std::string m_logicalCamera GUARDED_BY(m_dataMutex);  // UTF-8
    // Where m_logicalCamera was set, as the failure messages name it.
    std::string m_hostSource GUARDED_BY(m_dataMutex);
    int m_lineCount GUARDED_BY(m_dataMutex);
    Mutex m_dataMutex;
    Mutex m_threadMutex;
    ScanWorker m_worker;
};
