// The settings record of the stage, the stepper motor and the camera, kept in the settings store.
#pragma once

#include <string>
#include <vector>

#include "ConfigValue.h"
#include "Locking.h"
#include "StageSnapshot.h"
#include "xmlconfiguration.h"

// The fields of the stage, the stepper motor and the camera that every stage plug-in keeps (its
// StageSnapshot part), the record's lock and the keys they are stored under. The serial record
// (below) and the relayed record of the networked plug-in add their own port field and key; the stage
// settings dialog binds these.
// Any thread, under RecordMutex(): whoever reads or writes several fields that must belong together
// (a move, the dialog's transfers, Load, Save) holds it around that work.
class StageSettings : public StageSnapshot {
public:
    StageSettings(const StageSettings&) = delete;
    StageSettings& operator=(const StageSettings&) = delete;

    // True from a Load that threw until the next Load that succeeds, or until MarkWhole.
    bool LoadFailed() const;
    // Every field has been given a value the user confirmed (the settings dialog's OK): the record
    // is whole again after a failed Load, and Save writes it.
    void MarkWhole();
    // The one lock of the record (the serial stepper controller also holds it for its exchanges).
    RecursiveMutex& RecordMutex() const RETURN_CAPABILITY(m_recordMutex) { return m_recordMutex; }
    // A copy of the fields, taken together under the record's lock: what one operation works with.
    StageSnapshot Snapshot() const;

protected:
    // The defaults of StageSnapshot; microstepsPerStep 256.
    StageSettings();
    ~StageSettings() = default;

    // Reads the stage keys in their stored order with their Load defaults, each field assigned as soon
    // as its key is read. `portKey`, when given, is read into comPortIndex right after "microsteps".
    // Marks the record as not loaded first; the caller clears the mark once its own keys are read too.
    void ReadStageKeys(IConfiguration& config, const char* portKey);
    // Writes the same keys in the same order.
    void WriteStageKeys(IConfiguration& config, const char* portKey) const;
    // 1 << (microsteps modulo 32), without the undefined shift of a negative count.
    void DeriveMicrostepsPerStep();

    mutable RecursiveMutex m_recordMutex;
    bool m_loadFailed GUARDED_BY(m_recordMutex);
};

// The record that the serial stepper controller derives from and the settings dialog edits in place.
// Any thread, under RecordMutex(): Load, Save and UpdateDerived take it themselves. The stepper
// controller uses the same recursive mutex for its serial exchanges, so one lock orders both the
// record and the wire.
class ScannerSettings : public StageSettings {
public:
    ScannerSettings();

    // Reads the twenty keys, chooses the serial port, then UpdateDerived. A stored text that does not
    // convert throws SettingsValueError (a boost::bad_lexical_cast) and marks the record as not loaded
    // (see LoadFailed).
    void Load(IConfiguration& config);
    // Writes the twenty keys into the store. Does nothing while the last Load failed (until MarkWhole):
    // the record then holds defaults mixed with stored values, and writing it back would replace the
    // user's settings.
    void Save(IConfiguration& config);
    // microstepsPerStep from microsteps; ComPortString from comPortIndex when it indexes a listed port.
    void UpdateDerived();
    // The number in ComPortString ("COM3" gives 3); -1 when it holds none. Never throws.
    int GetComPortNumber() const;

    std::string ComPortString;  // the controller's port as ListSerialPorts() names it, e.g. COM3
};

// The keys that no record above holds: the networked plug-in's controller port (its record's port
// field) and the line-scan camera's sync-marker threshold, which the camera reads itself.
extern const char* const kControllerPortKey;  // "controllerport"
extern const char* const kSyncThresholdKey;   // "sync_threshold"

// Whether some plug-in reads or writes `key` in a settings file: the stage keys, "ComPortString" and
// the two above. A file may hold others (a mistyped "stopos", say); they are kept and not used.
bool IsSettingsKey(const std::string& key);

// The machine's serial ports as COM<n> names, in a stable order (see serial_ports.h for the mapping).
std::vector<std::string> ListSerialPorts();
