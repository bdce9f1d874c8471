// The settings record of the stage, the stepper motor and the camera, kept in the settings store.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ConfigValue.h"
#include "xmlconfiguration.h"

// The record that the stepper controller derives from and the settings dialog edits in place.
// Any thread, under RecordMutex(): Load, Save and UpdateDerived take it themselves; whoever reads
// or writes several fields that must belong together (a move, the dialog's transfers) holds it
// around that work. The stepper controller uses the same recursive mutex for its serial exchanges,
// so one lock orders both the record and the wire.
class ScannerSettings {
public:
    ScannerSettings();
    ScannerSettings(const ScannerSettings&) = delete;
    ScannerSettings& operator=(const ScannerSettings&) = delete;

    // Reads the twenty keys, chooses the serial port, then UpdateDerived. A stored text that does not
    // convert throws boost::bad_lexical_cast and marks the record as not loaded (see LoadFailed).
    void Load(IConfiguration& config);
    // Writes the twenty keys into the store. Does nothing while the last Load failed (until MarkWhole):
    // the record then holds defaults mixed with stored values, and writing it back would replace the
    // user's settings.
    void Save(IConfiguration& config);
    // microstepsPerStep from microsteps; ComPortString from comPortIndex when it indexes a listed port.
    void UpdateDerived();
    // The number in ComPortString ("COM3" gives 3); -1 when it holds none. Never throws.
    int GetComPortNumber() const;

    // True from a Load that threw until the next Load that succeeds, or until MarkWhole.
    bool LoadFailed() const;
    // Every field has been given a value the user confirmed (the settings dialog's OK): the record
    // is whole again after a failed Load, and Save writes it.
    void MarkWhole();
    // The one lock of the record (and of the stepper controller's serial exchanges).
    std::recursive_mutex& RecordMutex() const { return m_ioMutex; }

    double threadpitch;         // mm of table travel per motor revolution
    double degstep;             // motor degrees per full step
    double maxdist;             // mm; edited and stored only
    int homemode;               // 0 off, 1 to 4 the homing modes
    bool motorpresent;          // false turns all controller traffic off
    double startpos;            // mm
    double stoppos;             // mm
    double placepos;            // mm, where the table goes after a scan
    double accel;               // mm/s^2
    double deccel;              // mm/s^2
    double vinitial;            // mm/s
    double vmotion;             // mm/s, the scan velocity
    double runcurrent;          // percent
    double holdcurrent;         // percent
    int microsteps;             // exponent: 0 to 8 stand for 1 to 256 microsteps
    int comPortIndex;           // index into ListSerialPorts(); not stored
    int scanmode;               // stored and edited only
    double linespersec;         // camera line rate
    double ccdresolution;       // dpi along the sensor
    bool softsync;              // wait for the sync marker before acquiring
    std::string ComPortString;  // the controller's port as ListSerialPorts() names it, e.g. COM3
    int microstepsPerStep;      // derived: 1 << microsteps

protected:
    mutable std::recursive_mutex m_ioMutex;
    bool m_loadFailed;
};

// The machine's serial ports as COM<n> names, in a stable order (see serial_ports.h for the mapping).
std::vector<std::string> ListSerialPorts();
