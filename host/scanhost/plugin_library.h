// Loads one scanner plug-in with dlopen and creates its scanner object.
#pragma once

#include <memory>
#include <string>

#include "IScanner01.h"

// Owns the dlopen handle; the scanner objects it creates must be deleted before it is destroyed.
class PluginLibrary {
public:
    // `path` names the plug-in's file, also without a slash (a file in the current folder).
    // Throws std::runtime_error naming the file and dlerror() when loading or lookup fails.
    PluginLibrary(const std::string& path, bool global);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Calls the plug-in's export; the caller owns the result.
    std::unique_ptr<IScanner01> CreateScanner() const;

private:
    void* m_handle;
    ScannerCreateFunction m_create;
};
