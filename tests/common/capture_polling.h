// Waiting on a grabber camera from a test: polling with a deadline, and a record of what the
// camera's state callback was told.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "CameraState.h"

// Polls every millisecond until the condition holds; false after the deadline.
inline bool WaitUntil(const std::function<bool()>& condition, double seconds = 10)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Records what the observer was told, from the acquisition thread.
struct StateRecorder {
    std::mutex mutex;
    std::vector<int> states;
    CameraStateObserver Observer()
    {
        return [this](int state) {
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(state);
        };
    }
    std::vector<int> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
};
