// A camera on a simulated grabber without producer: tests push every block themselves.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition.h"
#include "capture_polling.h"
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

// Gives each test a fresh simulator, a temporary folder standing for the drive, and a camera that
// is built but not open. A test calls OpenCamera first and then Push or PushLines, each of which
// returns once its block is dealt with or the wait fails.
class CameraTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 300;  // pixels; 900 bytes a line
    static constexpr int kBlockLines = 8;

    // Both initialisers read m_folder's path, so m_folder has to stay declared before m_drive and
    // m_driveEnv.
    CameraTest() : m_drive(m_folder.path().c_str()), m_driveEnv("SCANNER_DRIVE_C", m_folder.path().c_str()) {}

    void SetUp() override
    {
        mkdir((m_folder / "temp").c_str(), 0755);
        sim::MachineConfig config;
        config.lineRate = 0;
        config.width = kWidth;
        config.blockLines = kBlockLines;
        config.loadResultForced = true;  // no setting file beside the test program
        config.loadResult = 0;
        // The reset precedes the camera's construction, so the camera meets this configuration
        // from its start.
        sim::Reset(config);
        m_camera = std::make_unique<CCamera>();
    }

    void TearDown() override
    {
        // The pointer is still null when SetUp threw before creating the camera. Closing and
        // destroying it come before the simulator's reset, which would otherwise happen under a
        // live camera.
        if (m_camera)
            m_camera->Close();
        m_camera.reset();
        sim::Reset(sim::MachineConfig());
    }

    // Opens the camera and waits until its thread has queued its requests.
    void OpenCamera()
    {
        m_camera->Open(m_configuration);
        // A failed ASSERT in a helper leaves only the helper; the calling test goes on unless it
        // checks for the failure.
        ASSERT_TRUE(sim::WaitForCounters(0, [](const sim::Counters& c) { return c.queued == 15; }, 10));
    }

    // Builds a block whose row j is chart line first + j, so a reader can tell from the contents
    // which line landed where.
    static std::vector<unsigned char> Lines(uint32_t first, int count, int width = kWidth, int pitch = kWidth * 3)
    {
        // Bytes that no chart line covers keep 0xEE: with width 300 and pitch 904, the last four
        // of each row do, which exposes padding taken for pixels.
        std::vector<unsigned char> bytes(static_cast<size_t>(pitch) * count, 0xEE);
        for (int j = 0; j < count; ++j)
            sim::ChartLine(first + j, width, 0, 0, &bytes[static_cast<size_t>(pitch) * j]);
        return bytes;
    }

    // Pushes a block and waits until the camera has handled it (and requeued a request).
    void Push(const std::vector<unsigned char>& bytes, int lines, int result = mvIMPACT::acquire::rrOK,
              int width = kWidth, int pitch = kWidth * 3, bool nullData = false)
    {
        // Read before the push; taken afterwards, the count might already include this block and
        // the wait would time out.
        const uint64_t before = sim::GetCounters(0).delivered;
        sim::Block block;
        block.width = width;
        block.height = lines;
        block.linePitch = pitch;
        block.bytes = bytes.data();
        block.size = bytes.size();
        block.result = result;
        block.nullData = nullData;
        ASSERT_TRUE(sim::PushBlock(0, block));
        // All three conditions are needed: one more block delivered, none finished but unhandled,
        // and all 15 requests queued again. The exact count also means that pushes must not
        // overlap.
        ASSERT_TRUE(sim::WaitForCounters(0, [&](const sim::Counters& c) {
            return c.delivered == before + 1 && c.finished == 0 && c.queued == 15;
        }, 10));
    }

    void PushLines(uint32_t first, int count) { Push(Lines(first, count), count); }

    std::string Log() { return ReadFile(m_folder / "temp/debug.txt"); }

    TempDir m_folder;
    std::string m_drive;
    ScopedEnv m_driveEnv;
    CXMLConfiguration m_configuration;
    std::unique_ptr<CCamera> m_camera;
};
