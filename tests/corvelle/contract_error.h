// What a call throws across the plug-in's edge, for the Corvelle tests.
#pragma once

#include <functional>
#include <string>

// The message of the IScannerBase::Exception that `call` throws; any other outcome (another
// exception type, nothing thrown) fails the test and gives "".
std::string ContractError(const std::function<void()>& call);

// The message without its "\nfile: <source>, line: <n>" suffix; fails the test when the suffix
// is missing or names another source.
std::string WithoutSuffix(const std::string& message, const std::string& source);
