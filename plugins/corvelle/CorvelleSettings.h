// The networked plug-in's settings record: the stage fields without a serial port name.
#pragma once

#include "ScannerSettings.h"
#include "xmlconfiguration.h"

namespace corvelle {

// The stage record of the networked plug-in. Its controller hangs on the scanner device, so no port
// list is read and no port name kept; comPortIndex is stored under "controllerport". The conversions
// and the other keys are those of the serial record. Any thread, under RecordMutex().
class ScannerSettings : public StageSettings {
public:
    // The stage defaults; reads no port list.
    ScannerSettings() = default;

    // Reads the twenty keys, then microstepsPerStep. A stored text that does not convert throws
    // boost::bad_lexical_cast and marks the record as not loaded (LoadFailed).
    void Load(IConfiguration& config);
    // Writes the twenty keys; nothing while the last Load failed, so a half-read record never
    // replaces the user's settings.
    void Save(IConfiguration& config);
};

}  // namespace corvelle
