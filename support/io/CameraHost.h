// Where a camera endpoint's host comes from: the environment, or the build's default.
#pragma once

#include <string>

// The camera computer's address is a deployment value: the environment variable `variable` when it is
// set, else the build's `builtIn`. A variable that is set but empty names no host, and scans then fail
// (see StoppableTcpStream::Connect). Any thread.
std::string ConfiguredCameraHost(const char* variable, const char* builtIn);

// Where ConfiguredCameraHost takes the host from, as a failed scan's messages name it: `variable`, or
// "the build's default (<variable> sets another)". Any thread.
std::string ConfiguredCameraHostSource(const char* variable);
