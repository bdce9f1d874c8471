// Checking the texts of the contract's errors: the text a call throws, and texts that name their
// source ("<text>\nfile: <source>, line: <n>").
#pragma once

#include <string>

#include "IScanner01.h"

// The text of the IScannerBase::Exception that `call` throws; "(nothing thrown)" when it throws none.
template <typename Call>
std::string ThrownText(Call call)
{
    try {
        call();
    } catch (const IScannerBase::Exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// True when `message` is `text`, then "\nfile: <source>, line: " and a decimal line number without
// leading zeros.
bool IsSourceError(const std::string& message, const std::string& text, const std::string& source);
