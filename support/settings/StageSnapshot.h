// The stage settings as plain values: what the record holds, the ranges its editors allow, and the
// figures a scan derives from them.
#pragma once

#include <vector>

// The fields of the stage, the stepper motor and the camera that every stage plug-in keeps, with the
// record's defaults. The settings record (StageSettings) is built on it, so its fields are these; a
// copy taken with StageSettings::Snapshot() holds values that belong together (one hold of the
// record's lock) and is read without any lock. Any thread, on its own copy.
struct StageSnapshot {
    double threadpitch = 1.0;         // mm of table travel per motor revolution
    double degstep = 1.87654321;      // motor degrees per full step
    double maxdist = 500.0;           // mm; edited and stored only
    int homemode = 0;                 // 0 off, 1 to 4 the homing modes
    bool motorpresent = false;        // false turns all controller traffic off
    double startpos = 50.0;           // mm
    double stoppos = 450.0;           // mm
    double placepos = 1.0;            // mm, where the table goes after a scan
    double accel = 10.0;              // mm/s^2
    double deccel = 10.0;             // mm/s^2
    double vinitial = 15.0;           // mm/s
    double vmotion = 80.0;            // mm/s, the scan velocity
    double runcurrent = 75.0;         // percent
    double holdcurrent = 25.0;        // percent
    int microsteps = 8;               // exponent: 0 to 8 stand for 1 to 256 microsteps
    int comPortIndex = 0;             // the serial record: index into ListSerialPorts(), not stored
    int scanmode = 0;                 // stored and edited only
    double linespersec = 22050.0;     // camera line rate
    double ccdresolution = 100.0;     // dpi along the sensor
    bool softsync = false;            // wait for the sync marker before acquiring
    int microstepsPerStep = 256;      // derived: 1 << microsteps

    // dpi along the transport: linespersec / vmotion * 25.4, as it comes (see CheckScanSpeeds).
    double TransportResolution() const;
    // The check every stage scan makes before the stage moves: throws "invalid scan settings:
    // linespersec and vmotion must be positive numbers", with `source` and `line` (the caller's) in
    // the text's suffix, unless both are finite positive numbers.
    void CheckScanSpeeds(const char* source, int line) const;
    // Throws SettingsValueError (ConfigValue.h) for the first number outside the range its editor in the
    // settings dialog allows (SettingRanges(), then microsteps 0 to 8): "\"vmotion\" is \"0\", not
    // within 1 to 10000". Whoever reads the record for a scan adds the settings file's name.
    void CheckRanges() const;
    // The lines of the travel from startpos to stoppos at the transport resolution, after
    // CheckScanSpeeds: throws "invalid scan settings: the travel gives no valid line count" (with
    // `source` and `line`) when the resolution is not finite or the count does not fit an int, not-a-
    // number positions included.
    int ScanLineCount(const char* source, int line) const;
};

// A number of the record and the range its editor in the settings dialog allows, both ends included.
struct SettingRange {
    const char* key;
    double StageSnapshot::*field;
    double minimum;
    double maximum;
};

// The ranged numbers in the order of their keys: threadpitch 0.1 to 500, degstep 0.5 to 5, maxdist 1 to
// 5000, the three positions -5000 to 5000, accel and deccel 1 to 500000, vinitial and vmotion 1 to
// 10000, the two currents 1 to 100, linespersec and ccdresolution 1 to 100000. The settings dialog's
// validators take their ranges from here.
const std::vector<SettingRange>& SettingRanges();
// The range of `field`, one of SettingRanges().
const SettingRange& RangeOf(double StageSnapshot::*field);
// microsteps: the exponent of the dialog's choices "1" to "256".
constexpr int kMicrostepsMinimum = 0;
constexpr int kMicrostepsMaximum = 8;
