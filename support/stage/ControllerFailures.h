// How the stepper controllers treat failures at their edges: system errors become the contract's
// exception, and the settings save on the controller's way out never stops its destruction.
#pragma once

#include <functional>

// Runs `work`; a boost::system::system_error that leaves it is thrown again as IScannerBase::Exception
// with its text, every other exception passes unchanged. Any thread.
void ConvertSystemErrors(const std::function<void()>& work);
// Runs `save` (a controller's settings save on its way out); every failure is swallowed. Any thread.
void SaveIgnoringFailures(const std::function<void()>& save) noexcept;
