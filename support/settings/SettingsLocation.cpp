// Where the settings files live, and loading one of them into a scanner's store.
#include "SettingsLocation.h"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>

#include "ScannerSettings.h"
#include "debug_output.h"

const char* const kProgramDataUndefined = "PROGRAMDATA undefined -- what kind of OS is this?!";

boost::optional<boost::filesystem::path> SettingsFolder()
{
    const char* programData = std::getenv("PROGRAMDATA");
    if (!programData || !*programData) {
        return boost::none;
    }
    return boost::filesystem::path(programData) / "Kelmaris" / "Torvanel";
}

bool LoadConfigurationFile(CXMLConfiguration& config, const std::string& fileName)
{
    const boost::optional<boost::filesystem::path> folder = SettingsFolder();
    if (!folder) {
        return false;
    }
    // Both throw boost::filesystem::filesystem_error when the folder cannot be inspected or made.
    // A folder that another process made meanwhile is fine: the file is loaded all the same.
    if (!boost::filesystem::exists(*folder)) {
        boost::filesystem::create_directories(*folder);
    }
    // A folder under the file's name loads nothing, like any file that cannot be read: the store
    // names it and never replaces it.
    const boost::filesystem::path fullName = *folder / fileName;
    config.Load(fullName.string());
    for (const std::string& key : config.FileKeys()) {
        if (!IsSettingsKey(key)) {
            OutputDebugStringA(("settings file " + config.FileName() + " holds \"" + key +
                                "\", which no scanner reads: kept in the file, not used")
                                   .c_str());
        }
    }
    return true;
}

std::string SettingsValueErrorText(const CXMLConfiguration& config, const SettingsValueError& error)
{
    return "settings file " + config.FileName() + ": " + error.what();
}
