// The stepper controllers' treatment of system errors and of a failed save on their way out.
#include "ControllerFailures.h"

#include <boost/system/system_error.hpp>

#include "IScanner01.h"

void ConvertSystemErrors(const std::function<void()>& work)
{
    try {
        work();
    } catch (const boost::system::system_error& failure) {
        ThrowScannerError(failure.what());
    }
}

void SaveIgnoringFailures(const std::function<void()>& save) noexcept
{
    try {
        save();
    } catch (...) {
        // The settings are lost for this session; the controller's destruction must go on.
    }
}
