// The networked plug-in's settings record: its keys in the store.
#include "CorvelleSettings.h"

#include <mutex>

namespace corvelle {

void ScannerSettings::Load(IConfiguration& config)
{
    std::lock_guard<std::recursive_mutex> lock(RecordMutex());
    ReadStageKeys(config, kControllerPortKey);
    DeriveMicrostepsPerStep();
    m_loadFailed = false;
}

void ScannerSettings::Save(IConfiguration& config)
{
    std::lock_guard<std::recursive_mutex> lock(RecordMutex());
    if (m_loadFailed)
        return;
    WriteStageKeys(config, kControllerPortKey);
}

}  // namespace corvelle
