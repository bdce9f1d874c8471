// Where the settings files live, and loading one of them into a scanner's store.
#include "SettingsLocation.h"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>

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
    const boost::filesystem::path fullName = *folder / fileName;
    boost::system::error_code ignored;
    if (boost::filesystem::is_directory(fullName, ignored)) {
        return true;
    }
    config.Load(fullName.string());
    return true;
}

std::string SettingsValueErrorText(const CXMLConfiguration& config, const SettingsValueError& error)
{
    return "settings file " + config.FileName() + ": " + error.what();
}
