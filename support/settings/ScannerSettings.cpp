// The settings record: defaults, reading and writing its keys, the derived values and the port choice.
#include "ScannerSettings.h"

#include <type_traits>

#include <boost/lexical_cast.hpp>

#include "debug_output.h"
#include "serial_ports.h"

namespace {

const char* const kUndefinedPort = "___undefined___";
const char* const kComPortStringKey = "ComPortString";

// The stage keys in their stored order, each with its field and its Load default; `portKey` (when
// given) follows "microsteps". One list serves reading and writing, so the two never disagree.
template <typename Record, typename Visit>
void VisitStageKeys(Record& r, const char* portKey, Visit visit)
{
    visit("threadpitch", r.threadpitch, 10.0);
    visit("degstep", r.degstep, 1.8);
    visit("maxdist", r.maxdist, 500.0);
    visit("motorpresent", r.motorpresent, false);
    visit("startpos", r.startpos, 50.0);
    visit("stoppos", r.stoppos, 450.0);
    visit("placepos", r.placepos, 0.0);
    visit("accel", r.accel, 10.0);
    visit("deccel", r.deccel, 10.0);
    visit("vinitial", r.vinitial, 15.0);
    visit("vmotion", r.vmotion, 80.0);
    visit("runcurrent", r.runcurrent, 75.0);
    visit("holdcurrent", r.holdcurrent, 25.0);
    visit("microsteps", r.microsteps, 8);
    if (portKey)
        visit(portKey, r.comPortIndex, 0);
    visit("scanmode", r.scanmode, 0);
    visit("homemode", r.homemode, 0);
    visit("linespersec", r.linespersec, 22050.0);
    visit("ccdresolution", r.ccdresolution, 100.0);
    visit("softsync", r.softsync, false);
}

}  // namespace

const char* const kControllerPortKey = "controllerport";
const char* const kSyncThresholdKey = "sync_threshold";

bool IsSettingsKey(const std::string& key)
{
    if (key == kComPortStringKey || key == kControllerPortKey || key == kSyncThresholdKey)
        return true;
    bool known = false;
    StageSnapshot fields;
    VisitStageKeys(fields, nullptr,
                   [&key, &known](const char* stageKey, auto&, auto) { known = known || key == stageKey; });
    return known;
}

std::vector<std::string> ListSerialPorts() { return serialports::ListPortNames(); }

StageSettings::StageSettings() : m_loadFailed(false) {}

StageSnapshot StageSettings::Snapshot() const
{
    RecursiveMutexLock lock(m_recordMutex);
    return *this;
}

void StageSettings::ReadStageKeys(IConfiguration& config, const char* portKey)
{
    RecursiveMutexLock lock(m_recordMutex);
    // Set until the whole record has been read: a record that holds a mix of stored and default
    // values must not be saved over the user's file.
    m_loadFailed = true;
    VisitStageKeys(*this, portKey, [&config](const char* key, auto& field, auto loadDefault) {
        using Field = std::remove_reference_t<decltype(field)>;
        field = GetConfigValue<Field>(config, key, static_cast<Field>(loadDefault));
    });
}

void StageSettings::WriteStageKeys(IConfiguration& config, const char* portKey) const
{
    RecursiveMutexLock lock(m_recordMutex);
    VisitStageKeys(*this, portKey, [&config](const char* key, const auto& field, auto) {
        config.SetValue(key, ConfigText(field));
    });
}

void StageSettings::DeriveMicrostepsPerStep()
{
    RecursiveMutexLock lock(m_recordMutex);
    microstepsPerStep = static_cast<int>(1u << (static_cast<unsigned>(microsteps) & 31u));
}

bool StageSettings::LoadFailed() const
{
    RecursiveMutexLock lock(m_recordMutex);
    return m_loadFailed;
}

void StageSettings::MarkWhole()
{
    RecursiveMutexLock lock(m_recordMutex);
    m_loadFailed = false;
}

ScannerSettings::ScannerSettings()
{
    UpdateDerived();
}

void ScannerSettings::Load(IConfiguration& config)
{
    RecursiveMutexLock lock(m_recordMutex);
    ReadStageKeys(config, nullptr);
    ComPortString = GetConfigValue<std::string>(config, kComPortStringKey, kUndefinedPort);

    const std::vector<std::string> ports = ListSerialPorts();
    const std::string storedPort = ComPortString;
    if (ComPortString != kUndefinedPort) {
        for (size_t i = 0; i < ports.size(); ++i) {
            if (ports[i] == ComPortString) {
                comPortIndex = static_cast<int>(i);
                break;
            }
        }
    } else {
        ComPortString = ports.empty() ? std::string() : ports.front();
    }
    UpdateDerived();
    m_loadFailed = false;

    // The stored port is gone and another one takes its place: peers rely on this quiet fallback,
    // but whoever wonders why the stage is silent should find it in the log.
    if (storedPort != kUndefinedPort && ComPortString != storedPort) {
        const std::string line =
            "settings: serial port \"" + storedPort + "\" is not listed; using \"" + ComPortString + "\"";
        OutputDebugStringA(line.c_str());
    }
}

void ScannerSettings::Save(IConfiguration& config)
{
    RecursiveMutexLock lock(m_recordMutex);
    if (m_loadFailed) {
        return;
    }
    WriteStageKeys(config, nullptr);
    config.SetValue(kComPortStringKey, ConfigText(ComPortString));
}

void ScannerSettings::UpdateDerived()
{
    RecursiveMutexLock lock(m_recordMutex);
    DeriveMicrostepsPerStep();
    const std::vector<std::string> ports = ListSerialPorts();
    if (comPortIndex >= 0 && static_cast<size_t>(comPortIndex) < ports.size()) {
        ComPortString = ports[static_cast<size_t>(comPortIndex)];
    }
}

int ScannerSettings::GetComPortNumber() const
{
    std::string name;
    {
        RecursiveMutexLock lock(m_recordMutex);
        name = ComPortString;
    }
    for (const char* part : {":", "\\", ".", "COM"}) {
        const size_t at = name.find(part);
        if (at != std::string::npos) {
            name.erase(at, std::char_traits<char>::length(part));
        }
    }
    try {
        return boost::lexical_cast<int>(name);
    } catch (...) {
        return -1;
    }
}
