// A grabber plug-in's camera on simulated grabbers without producers, for the tests that drive the
// camera directly: they push every block themselves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "mvIMPACT/acquire_simulation.h"
#include "test_paths.h"

// Holds whoever waits for a block of grabber `device` (the camera's thread) at the start of its next
// wait, until the gate opens: blocks pushed meanwhile finish without being taken. The gate opens, at
// the latest, when it goes.
class WaitGate {
public:
    explicit WaitGate(int device) : m_state(std::make_shared<State>())
    {
        // The hook holds the state: a thread that took the hook just before it was removed finds it.
        const std::shared_ptr<State> state = m_state;
        mvIMPACT::acquire::simulation::SetThrowHook(mvIMPACT::acquire::simulation::Operation::WaitFor,
                                                    [state, device](int waiting) {
                                                        if (waiting == device)
                                                            state->Pass();
                                                    });
    }
    ~WaitGate()
    {
        Open();
        mvIMPACT::acquire::simulation::SetThrowHook(mvIMPACT::acquire::simulation::Operation::WaitFor, {});
    }
    WaitGate(const WaitGate&) = delete;
    WaitGate& operator=(const WaitGate&) = delete;

    // True once a thread is held at the gate (within 10 s).
    bool Holds()
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_state->held > 0; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->open = true;
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int held = 0;

        void Pass()
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (open)
                return;
            held += 1;
            changed.notify_all();
            changed.wait(lock, [this] { return open; });
        }
    };
    std::shared_ptr<State> m_state;
};

// The camera `Camera` (built anew for each test, closed after it) on `devices` grabbers whose camera
// description gives lines of `width` pixels in blocks of `blockLines`. The grabbers load any setting
// file; the drive folder ("C:\") is the test's own.
template <typename Camera>
class GrabberCameraTest : public ::testing::Test {
protected:
    GrabberCameraTest(int devices, int width, int blockLines)
        : m_driveEnv("SCANNER_DRIVE_C", m_folder.path().c_str()),
          m_devices(devices),
          m_width(width),
          m_blockLines(blockLines)
    {
    }

    void SetUp() override
    {
        mvIMPACT::acquire::simulation::MachineConfig config;
        config.devices = m_devices;
        config.lineRate = 0;
        config.width = m_width;
        config.blockLines = m_blockLines;
        config.loadResultForced = true;  // no grabber setting file is shipped beside the test program
        config.loadResult = 0;
        mvIMPACT::acquire::simulation::Reset(config);
        m_camera = std::make_unique<Camera>();
    }

    void TearDown() override
    {
        if (m_camera)
            m_camera->Close();
        m_camera.reset();
        mvIMPACT::acquire::simulation::Reset(mvIMPACT::acquire::simulation::MachineConfig());
    }

    // Waits until the camera's thread has queued its requests (all but one) on every grabber.
    void WaitForQueuedRequests()
    {
        for (int device = 0; device < m_devices; ++device)
            ASSERT_TRUE(mvIMPACT::acquire::simulation::WaitForCounters(device, AllButOneQueued, 10));
    }

    // The camera's thread has every request of its pool queued but the one it holds.
    static bool AllButOneQueued(const mvIMPACT::acquire::simulation::Counters& c)
    {
        return c.requestCount > 1 && c.queued == c.requestCount - 1;
    }

    // A block of `lines` lines of `width` pixels, `pitch` bytes apart, read from `bytes` (which must
    // outlive it).
    static mvIMPACT::acquire::simulation::Block MakeBlock(const std::vector<unsigned char>& bytes, int width,
                                                          int lines, int pitch)
    {
        mvIMPACT::acquire::simulation::Block block;
        block.width = width;
        block.height = lines;
        block.linePitch = pitch;
        block.bytes = bytes.data();
        block.size = bytes.size();
        return block;
    }

    TempDir m_folder;
    ScopedEnv m_driveEnv;
    const int m_devices;
    const int m_width;
    const int m_blockLines;
    std::unique_ptr<Camera> m_camera;
};
