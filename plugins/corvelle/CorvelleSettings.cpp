// The networked plug-in's settings record: its keys in the store.
#include "CorvelleSettings.h"

namespace corvelle {

void ScannerSettings::Load(IConfiguration& config)
{
    RecursiveMutexLock lock(RecordMutex());
    ReadStageKeys(config, kControllerPortKey);
    DeriveMicrostepsPerStep();
    m_loadFailed = false;
}

void ScannerSettings::Save(IConfiguration& config)
{
    RecursiveMutexLock lock(RecordMutex());
    if (m_loadFailed)
        return;
    WriteStageKeys(config, kControllerPortKey);
}

}  // namespace corvelle
