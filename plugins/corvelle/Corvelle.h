// The Corvelle plug-in's scanner.
#pragma once

#include <atomic>
#include <memory>

#include "IScanner01.h"
#include "XmlRpcClient.h"
#include "motorcontroller.h"
#include "xmlconfiguration.h"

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
    // The store and the relay's client holder come first: the controller borrows both.
    std::shared_ptr<XmlRpcClient> m_motorClient;
    CXMLConfiguration m_configuration;
    corvelle::CMotorController m_motorController{m_configuration, m_motorClient};
    std::atomic<int> m_state;
};

extern CScanner* g_pScanner;
