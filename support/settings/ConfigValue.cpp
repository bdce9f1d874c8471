// Typed reads from the settings store and the text form of settings values.
#include "ConfigValue.h"

#include <boost/lexical_cast.hpp>

// lexical_cast writes a double with 17 significant digits ("%.*g"), enough to read it back exactly.
std::string ConfigText(double value) { return boost::lexical_cast<std::string>(value); }
std::string ConfigText(int value) { return boost::lexical_cast<std::string>(value); }
std::string ConfigText(bool value) { return boost::lexical_cast<std::string>(value); }
std::string ConfigText(const std::string& value) { return value; }

template <typename T>
T ConfigValueFromText(const std::string& text)
{
    return boost::lexical_cast<T>(text);
}

template <typename T>
T GetConfigValue(IConfiguration& config, const std::string& key, const T& defaultValue)
{
    const std::string defaultText = ConfigText(defaultValue);
    // Copied at once: the store hands back a reference into itself or to defaultText.
    const std::string text = config.GetValue(key, defaultText);
    return ConfigValueFromText<T>(text);
}

template double ConfigValueFromText<double>(const std::string&);
template bool ConfigValueFromText<bool>(const std::string&);
template int ConfigValueFromText<int>(const std::string&);
template std::string ConfigValueFromText<std::string>(const std::string&);

template double GetConfigValue<double>(IConfiguration&, const std::string&, const double&);
template bool GetConfigValue<bool>(IConfiguration&, const std::string&, const bool&);
template int GetConfigValue<int>(IConfiguration&, const std::string&, const int&);
template std::string GetConfigValue<std::string>(IConfiguration&, const std::string&, const std::string&);
