// Where the settings files live, and loading one of them into a scanner's store.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>

#include <string>

#include "ConfigValue.h"
#include "xmlconfiguration.h"

// The message a scanner throws, with its own source suffix, when LoadConfigurationFile returns false.
extern const char* const kProgramDataUndefined;  // "PROGRAMDATA undefined -- what kind of OS is this?!"

// <PROGRAMDATA>/Kelmaris/Torvanel; none when PROGRAMDATA is unset or empty (an empty value
// would name a folder relative to the host's working directory).
boost::optional<boost::filesystem::path> SettingsFolder();

// Loads <settings folder>/<fileName> into config, the store of the scanner that opens; creates the
// folder with its parents when absent. Returns false, touching nothing, when PROGRAMDATA is unset or
// empty: the scanner source then throws the message itself, so that the suffix names that source:
//
//     if (!LoadConfigurationFile(m_configuration, "ferrolinset.xml"))
//         ThrowScannerError(kProgramDataUndefined, kSource, __LINE__);
//
// A folder that cannot be inspected or created throws boost::filesystem::filesystem_error. A full name
// that is a directory, or a file that cannot be read, loads nothing and is named on the debugger
// output; a missing or malformed file loads nothing (defaults apply). A key of the file that no
// plug-in reads is named on the debugger output and kept.
[[nodiscard]] bool LoadConfigurationFile(CXMLConfiguration& config, const std::string& fileName);

// The message of an Open that read a value it cannot use from the settings file that `config` loaded,
// thrown as the contract's exception with the text alone:
// "settings file /data/Kelmaris/Torvanel/ferrolinset.xml: \"stoppos\" is \"55 mm\", not a number".
std::string SettingsValueErrorText(const CXMLConfiguration& config, const SettingsValueError& error);
