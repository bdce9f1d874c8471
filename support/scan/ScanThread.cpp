// The scan thread's start, end and failure handling.
#include "ScanThread.h"

#include <exception>
#include <string>
#include <utility>

#include "IScanner01.h"
#include "debug_output.h"

// Turns an exception leaving a scan procedure into a debugger line, the caller's clean-up and then
// ScannerFailed; a normal return leaves the state to the procedure. Launching joins the previous
// thread before starting the next. Ending raises the cancel flag, then waits.
void RunScanThread(const char* plugin, std::atomic<int>& state, const std::function<void()>& procedure,
                   const std::function<void()>& onFailure)
{
    try {
        procedure();
        return;
    } catch (const std::exception& error) {
        OutputDebugStringA((std::string(plugin) + ": scan failed: " + error.what() + "\n").c_str());
    } catch (...) {
        OutputDebugStringA((std::string(plugin) + ": scan failed\n").c_str());
    }
    if (onFailure)
        onFailure();
    state = ScannerFailed;
}

void LaunchScanThread(std::thread& thread, std::atomic<int>& state, std::atomic<bool>& cancel,
                      std::function<void()> scan)
{
    state = ScannerAcquiring;
    cancel = false;
    // Assigning to a std::thread that is still joinable would end the process.
    if (thread.joinable())
        thread.join();
    try {
        thread = std::thread(std::move(scan));
    } catch (...) {
        // No thread runs to end ScannerAcquiring, so it is taken back here.
        state = ScannerReady;
        throw;
    }
}

void EndScanThread(std::thread& thread, std::atomic<bool>& cancel)
{
    cancel = true;
    if (thread.joinable())
        thread.join();
}
