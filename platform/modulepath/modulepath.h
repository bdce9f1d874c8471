// The file name of the loaded module (plug-in, library or program) that holds an address.
#pragma once

#include <string>

// The module's file name, or empty with errorNumber set (the system's error number, never 0)
// when it cannot be found.
std::string ModuleFileName(const void* addressInModule, int& errorNumber);
