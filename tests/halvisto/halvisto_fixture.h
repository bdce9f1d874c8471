// What Halvisto's tests share: the plug-in loaded with dlopen, its scanner, and waits on its state.
#pragma once

#include <memory>
#include <string>

#include "camera_sim.h"
#include "plugin_library.h"
#include "polling.h"
#include "test_paths.h"

const std::size_t kLineBytes = 7296 * 3;

// A Halvisto scanner whose camera host is given by HALVISTO_CAMERA_HOST at its creation.
class HalvistoTest : public ::testing::Test {
protected:
    HalvistoTest() : m_library(PluginPath("Halvisto"), false) {}

    void Create(const std::string& host)
    {
        ScopedEnv env("HALVISTO_CAMERA_HOST", host.c_str());
        scanner = m_library.CreateScanner();
    }
    // Waits for the end of the transfer (generous: sanitizer builds on a slow machine).
    bool WaitForEnd(double seconds = 60)
    {
        return WaitUntil([this] { return scanner->GetState() != ScannerAcquiring; }, seconds);
    }

    PluginLibrary m_library;
    std::unique_ptr<IScanner01> scanner;
};
