// The camera endpoint's host from the environment or the build.
#include "CameraHost.h"

#include <cstdlib>

std::string ConfiguredCameraHost(const char* variable, const char* builtIn)
{
    const char* configured = std::getenv(variable);
    return configured ? configured : builtIn;
}

std::string ConfiguredCameraHostSource(const char* variable)
{
    return std::getenv(variable) ? std::string(variable)
                                 : "the build's default (" + std::string(variable) + " sets another)";
}
