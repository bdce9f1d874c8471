// What Halvisto's tests share: the plug-in loaded with dlopen, its scanner, and waits on its state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "camera_sim.h"
#include "plugin_library.h"
#include "test_paths.h"

// Polls until done() holds; false when seconds pass first.
inline bool WaitUntil(const std::function<bool()>& done, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline double SecondsSince(std::chrono::steady_clock::time_point begin)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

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
