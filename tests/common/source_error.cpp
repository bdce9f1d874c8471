// The check of errors that name their source.
#include "source_error.h"

// Compares the fixed head exactly, then wants digits alone up to the end: "line: 12" passes,
// "line: 012" and "line: " fail.
bool IsSourceError(const std::string& message, const std::string& text, const std::string& source)
{
    const std::string head = text + "\nfile: " + source + ", line: ";
    if (message.compare(0, head.size(), head) != 0 || message.size() == head.size() || message[head.size()] == '0')
        return false;
    return message.find_first_not_of("0123456789", head.size()) == std::string::npos;
}
