// Checking the texts of errors that name their source: "<text>\nfile: <source>, line: <n>".
#pragma once

#include <string>

// True when `message` is `text`, then "\nfile: <source>, line: " and a decimal line number without
// leading zeros.
bool IsSourceError(const std::string& message, const std::string& text, const std::string& source);
