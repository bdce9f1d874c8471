// Typed reads from the settings store and the text form of settings values.
#pragma once

#include <string>

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include "xmlconfiguration.h"

// Settings travel as text through boost::lexical_cast: doubles with 17 significant digits (so they
// read back exactly), flags as "0"/"1", ints in decimal, strings unchanged. A text that does not
// convert throws boost::bad_lexical_cast.
std::string ConfigText(double value);
std::string ConfigText(int value);
std::string ConfigText(bool value);
std::string ConfigText(const std::string& value);
// Without this a string literal would pick the bool overload.
inline std::string ConfigText(const char* value) { return value; }

// The shortest text that reads back as `value` ("0.1", "2147483647", "1e+300", "nan"): how a message
// shows a number of the settings.
std::string NumberText(double value);

// Instances: double, bool, int, std::string.
template <typename T>
T ConfigValueFromText(const std::string& text);

// A stored settings text that does not convert to its setting's type, or a value that cannot be used:
// a boost::bad_lexical_cast that names the key and the text, so that the scanner can tell the user
// which line of which file to mend. what(): "\"stoppos\" is \"55 mm\", not a number" ("not a whole
// number" for an int, "not 0 or 1" for a flag, "not within 1 to 10000" for a value outside the range
// the settings dialog allows it).
class SettingsValueError : public boost::bad_lexical_cast {
public:
    SettingsValueError(const std::string& key, const std::string& text, const std::string& expected);
    const char* what() const noexcept override;

private:
    std::string m_message;
};

// The value stored under key, or defaultValue when the key is absent (through its text form, which
// converts back to the same value). Throws SettingsValueError when the stored text does not convert.
// Instances: double, bool, int, std::string.
template <typename T>
T GetConfigValue(IConfiguration& config, const std::string& key, const T& defaultValue);
