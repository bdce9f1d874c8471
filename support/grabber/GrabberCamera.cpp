// The capture life the grabber cameras share.
#include "GrabberCamera.h"

#include <chrono>
#include <utility>

// Helpers for a camera that keeps its own state, observer and thread: they end an armed capture,
// report a state and run the acquisition thread, which stops only if its body watches the flag.
int AbortArmedCapture(std::atomic<int32_t>& state, std::atomic<double>& progress)
{
    const int current = state;
    if (current != CameraCapturing && current != CameraWaitingForSync)
        return -1;
    state = CameraIdle;
    progress = 0.0;
    return 0;
}

void NotifyStateObserver(std::mutex& lock, const CameraStateObserver& observer, int state)
{
    CameraStateObserver copy;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Copied so that the call below runs unlocked and the observer may take this lock itself.
        copy = observer;
    }
    if (copy)
        copy(state);
}

void StartGrabberThread(std::thread& thread, std::atomic<bool>& terminate, std::function<void()> body)
{
    terminate = false;
    // The previous thread must have been joined, since assigning over a joinable one terminates
    // the program.
    thread = std::thread(std::move(body));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void StopGrabberThread(std::thread& thread, std::atomic<bool>& terminate)
{
    terminate = true;
    if (thread.joinable())
        thread.join();
}
