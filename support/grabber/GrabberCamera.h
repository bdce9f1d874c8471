// What the grabber cameras share about a capture's life: the abort of an armed capture, the state
// observer's call and the acquisition thread's start and stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "CameraState.h"

// Stops a capture that is armed (capturing or waiting for the sync marker): CameraIdle, no progress,
// 0; -1 when none is armed. The caller holds its camera's capture lock.
int AbortArmedCapture(std::atomic<int32_t>& state, std::atomic<double>& progress);

// Calls the observer that `observer` holds with `state`: the observer is copied under `lock`, and
// called outside it, so that it may call the camera again.
void NotifyStateObserver(std::mutex& lock, const CameraStateObserver& observer, int state);

// Starts the acquisition thread on `body` with the stop flag cleared (only the starter clears it;
// the thread only reads it), and gives the thread a moment to set the grabber up.
void StartGrabberThread(std::thread& thread, std::atomic<bool>& terminate, std::function<void()> body);
// Sets the stop flag and joins whenever a thread is there, also one that ended by itself.
void StopGrabberThread(std::thread& thread, std::atomic<bool>& terminate);
