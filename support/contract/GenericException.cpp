// Message suffix shared by every plug-in's own checks.
#include "GenericException.h"

#include <sstream>

std::string ErrorText(const std::string& text, const char* source, int line)
{
    std::ostringstream out;
    out << text << "\nfile: " << source << ", line: " << line;
    return out.str();
}
