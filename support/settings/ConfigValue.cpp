// Typed reads from the settings store and the text form of settings values.
#include "ConfigValue.h"

#include <cstdio>
#include <cstdlib>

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

std::string NumberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    if (std::strtod(text, nullptr) != value)
        std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

SettingsValueError::SettingsValueError(const std::string& key, const std::string& text, const std::string& expected)
    : m_message("\"" + key + "\" is \"" + text + "\", not " + expected)
{
}

const char* SettingsValueError::what() const noexcept { return m_message.c_str(); }

namespace {
// What a text of each type must be, as the user reads it.
template <typename T>
const char* ExpectedText();
template <>
const char* ExpectedText<double>() { return "a number"; }
template <>
const char* ExpectedText<int>() { return "a whole number"; }
template <>
const char* ExpectedText<bool>() { return "0 or 1"; }
template <>
const char* ExpectedText<std::string>() { return "a text"; }
}  // namespace

template <typename T>
T GetConfigValue(IConfiguration& config, const std::string& key, const T& defaultValue)
{
    const std::string defaultText = ConfigText(defaultValue);
    // Copied at once: the store hands back a reference into itself or to defaultText.
    const std::string text = config.GetValue(key, defaultText);
    try {
        return ConfigValueFromText<T>(text);
    } catch (const boost::bad_lexical_cast&) {
        throw SettingsValueError(key, text, ExpectedText<T>());
    }
}

template double ConfigValueFromText<double>(const std::string&);
template bool ConfigValueFromText<bool>(const std::string&);
template int ConfigValueFromText<int>(const std::string&);
template std::string ConfigValueFromText<std::string>(const std::string&);

template double GetConfigValue<double>(IConfiguration&, const std::string&, const double&);
template bool GetConfigValue<bool>(IConfiguration&, const std::string&, const bool&);
template int GetConfigValue<int>(IConfiguration&, const std::string&, const int&);
template std::string GetConfigValue<std::string>(IConfiguration&, const std::string&, const std::string&);
