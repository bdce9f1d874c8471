// The contract's throwing helpers.
#include "IScanner01.h"

// Both overloads throw IScannerBase::Exception, so a single catch in the host covers either form.
void ThrowScannerError(const std::string& text)
{
    throw IScannerBase::Exception(text.c_str());
}

void ThrowScannerError(const std::string& text, const char* source, int line)
{
    throw IScannerBase::Exception(ErrorText(text, source, line).c_str());
}
