// Ferrolin's camera on a simulated grabber without producer: tests push every block themselves.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition.h"
#include "capture_polling.h"
#include "grabber_camera_fixture.h"
#include "mvIMPACT/acquire_simulation.h"
#include "source_error.h"
#include "test_paths.h"
#include "xmlconfiguration.h"

namespace sim = mvIMPACT::acquire::simulation;

// "<text>\nfile: acquisition, line: <n>".
inline bool IsCameraError(const std::string& message, const std::string& text)
{
    return IsSourceError(message, text, "acquisition");
}

// Ferrolin's camera on one simulated grabber.
class CameraTest : public GrabberCameraTest<CCamera> {
protected:
    static constexpr int kWidth = 300;  // pixels; 900 bytes a line
    static constexpr int kBlockLines = 8;

    CameraTest() : GrabberCameraTest(1, kWidth, kBlockLines) {}

    void SetUp() override
    {
        mkdir((m_folder / "temp").c_str(), 0755);
        GrabberCameraTest::SetUp();
    }

    // Opens the camera and waits until its thread has queued its requests.
    void OpenCamera()
    {
        m_camera->Open(m_configuration);
        WaitForQueuedRequests();
    }

    static std::vector<unsigned char> Lines(uint32_t first, int count, int width = kWidth, int pitch = kWidth * 3)
    {
        std::vector<unsigned char> bytes(static_cast<size_t>(pitch) * count, 0xEE);
        for (int j = 0; j < count; ++j)
            sim::ChartLine(first + j, width, 0, 0, &bytes[static_cast<size_t>(pitch) * j]);
        return bytes;
    }

    // Pushes a block and waits until the camera has handled it (and requeued a request).
    void Push(const std::vector<unsigned char>& bytes, int lines, int result = mvIMPACT::acquire::rrOK,
              int width = kWidth, int pitch = kWidth * 3, bool nullData = false)
    {
        const uint64_t before = sim::GetCounters(0).delivered;
        sim::Block block = MakeBlock(bytes, width, lines, pitch);
        block.result = result;
        block.nullData = nullData;
        ASSERT_TRUE(sim::PushBlock(0, block));
        ASSERT_TRUE(sim::WaitForCounters(0, [&](const sim::Counters& c) {
            return c.delivered == before + 1 && c.finished == 0 && AllButOneQueued(c);
        }, 10));
    }

    void PushLines(uint32_t first, int count) { Push(Lines(first, count), count); }

    std::string Log() { return ReadFile(m_folder / "temp/debug.txt"); }

    CXMLConfiguration m_configuration;
};
