// The settings record: defaults, reading and writing its keys, the derived values and the port choice.
#include "ScannerSettings.h"

#include <boost/lexical_cast.hpp>

#include "debug_output.h"
#include "serial_ports.h"

namespace {

// Moves the settings record between memory and a configuration store, and works out the values
// that depend on others. Load reads the keys, looks the stored port name up in the machine's list
// and ends in UpdateDerived, where comPortIndex decides the port name. Save writes the same keys,
// unless the last Load broke off; m_loadFailed carries that from one to the other. Both hold the
// recursive m_ioMutex throughout, which lets Load call UpdateDerived.
const char* const kUndefinedPort = "___undefined___";

}  // namespace

std::vector<std::string> ListSerialPorts() { return serialports::ListPortNames(); }

// These values hold until the first Load and differ in places from the fallbacks given there:
// threadpitch is 1.0 here and 10.0 there, placepos 1.0 and 0.0. Changing one set leaves the other
// as it was. UpdateDerived then replaces the port name with the first listed port, if there is
// one, because comPortIndex starts at 0.
ScannerSettings::ScannerSettings()
    : threadpitch(1.0),
      degstep(1.87654321),
      maxdist(500.0),
      homemode(0),
      motorpresent(false),
      startpos(50.0),
      stoppos(450.0),
      placepos(1.0),
      accel(10.0),
      deccel(10.0),
      vinitial(15.0),
      vmotion(80.0),
      runcurrent(75.0),
      holdcurrent(25.0),
      microsteps(8),
      comPortIndex(0),
      scanmode(0),
      linespersec(22050.0),
      ccdresolution(100.0),
      softsync(false),
      microstepsPerStep(256),
      m_loadFailed(false)
{
    UpdateDerived();
}

void ScannerSettings::Load(IConfiguration& config)
{
    std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
    // Set until the whole record has been read: a record that holds a mix of stored and default
    // values must not be saved over the user's file.
    m_loadFailed = true;
    threadpitch = GetConfigValue<double>(config, "threadpitch", 10.0);
    degstep = GetConfigValue<double>(config, "degstep", 1.8);
    maxdist = GetConfigValue<double>(config, "maxdist", 500.0);
    motorpresent = GetConfigValue<bool>(config, "motorpresent", false);
    startpos = GetConfigValue<double>(config, "startpos", 50.0);
    stoppos = GetConfigValue<double>(config, "stoppos", 450.0);
    placepos = GetConfigValue<double>(config, "placepos", 0.0);
    accel = GetConfigValue<double>(config, "accel", 10.0);
    deccel = GetConfigValue<double>(config, "deccel", 10.0);
    vinitial = GetConfigValue<double>(config, "vinitial", 15.0);
    vmotion = GetConfigValue<double>(config, "vmotion", 80.0);
    runcurrent = GetConfigValue<double>(config, "runcurrent", 75.0);
    holdcurrent = GetConfigValue<double>(config, "holdcurrent", 25.0);
    microsteps = GetConfigValue<int>(config, "microsteps", 8);
    scanmode = GetConfigValue<int>(config, "scanmode", 0);
    homemode = GetConfigValue<int>(config, "homemode", 0);
    linespersec = GetConfigValue<double>(config, "linespersec", 22050.0);
    ccdresolution = GetConfigValue<double>(config, "ccdresolution", 100.0);
    softsync = GetConfigValue<bool>(config, "softsync", false);
    ComPortString = GetConfigValue<std::string>(config, "ComPortString", kUndefinedPort);

    const std::vector<std::string> ports = ListSerialPorts();
    // Kept because UpdateDerived may replace ComPortString, and the log line below needs the name
    // as it was stored.
    const std::string storedPort = ComPortString;
    // The name must become an index, since UpdateDerived goes the other way. With COM3 and COM5
    // listed and COM5 stored, the loop sets comPortIndex to 1 and the name stays COM5. A stored
    // COM7 matches nothing, so the index keeps its value; at 0, UpdateDerived turns the name into
    // COM3.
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
    // Cleared only after UpdateDerived, so an exception from listing the ports there also keeps
    // Save from writing.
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
    std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
    // The caller gets no sign that nothing was written; LoadFailed tells it.
    if (m_loadFailed) {
        return;
    }
    config.SetValue("threadpitch", ConfigText(threadpitch));
    config.SetValue("degstep", ConfigText(degstep));
    config.SetValue("maxdist", ConfigText(maxdist));
    config.SetValue("motorpresent", ConfigText(motorpresent));
    config.SetValue("startpos", ConfigText(startpos));
    config.SetValue("stoppos", ConfigText(stoppos));
    config.SetValue("placepos", ConfigText(placepos));
    config.SetValue("accel", ConfigText(accel));
    config.SetValue("deccel", ConfigText(deccel));
    config.SetValue("vinitial", ConfigText(vinitial));
    config.SetValue("vmotion", ConfigText(vmotion));
    config.SetValue("runcurrent", ConfigText(runcurrent));
    config.SetValue("holdcurrent", ConfigText(holdcurrent));
    config.SetValue("microsteps", ConfigText(microsteps));
    config.SetValue("scanmode", ConfigText(scanmode));
    config.SetValue("homemode", ConfigText(homemode));
    config.SetValue("linespersec", ConfigText(linespersec));
    config.SetValue("ccdresolution", ConfigText(ccdresolution));
    config.SetValue("softsync", ConfigText(softsync));
    config.SetValue("ComPortString", ConfigText(ComPortString));
}

void ScannerSettings::UpdateDerived()
{
    std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
    // microsteps is an exponent: 8 gives 1 << 8 = 256. The mask keeps the shift within 0..31, as
    // shifting a 32-bit value further is undefined; 32 therefore wraps to 0 and gives 1.
    microstepsPerStep = static_cast<int>(1u << (static_cast<unsigned>(microsteps) & 31u));
    const std::vector<std::string> ports = ListSerialPorts();
    // An index outside the list leaves the name alone, so a stored port name survives while no
    // ports are listed. The sign is tested first because a negative index would become a huge
    // size_t.
    if (comPortIndex >= 0 && static_cast<size_t>(comPortIndex) < ports.size()) {
        ComPortString = ports[static_cast<size_t>(comPortIndex)];
    }
}

// Works on a copy, so the lock is not held while parsing. "COM3:" loses the colon, then "COM", and
// gives 3. A name that is not a plain number after this, such as "ttyUSB0" or an empty one, gives
// -1 instead of an exception.
int ScannerSettings::GetComPortNumber() const
{
    std::string name;
    {
        std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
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

// False before any Load as well, so a record that holds just the constructor's values can be
// saved.
bool ScannerSettings::LoadFailed() const
{
    std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
    return m_loadFailed;
}

// Lets Save write again after a failed Load. Call it only once the record holds a complete set of
// values, because the next Save puts them in place of the stored ones.
void ScannerSettings::MarkWhole()
{
    std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
    m_loadFailed = false;
}
