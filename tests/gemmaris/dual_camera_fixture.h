// Gemmaris's camera on two simulated grabbers without producers: tests push every block themselves
// and compute what the merged raster must hold.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "IScanner01.h"
#include "camera.h"
#include "capture_polling.h"
#include "grabber_camera_fixture.h"
#include "mvIMPACT/acquire_simulation.h"
#include "source_error.h"
#include "test_paths.h"

namespace sim = mvIMPACT::acquire::simulation;

// The merged sample of a sum of n camera samples, as the output raster must hold it: the
// single-precision product with 256/n, truncated, modulo 65536.
inline uint16_t ScaledSample(uint32_t sum, int n)
{
    const float f = static_cast<float>(256.0 / n);
    return static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(sum) * f));
}

// One camera line of 8-bit samples.
using Line = std::vector<unsigned char>;

class DualCameraTest : public GrabberCameraTest<CCamera> {
protected:
    static constexpr int kWidth = 100;  // pixels of one grabber line; the output line has 200
    static constexpr int kSamples = kWidth * 3;
    static constexpr int kBlockLines = 4;

    DualCameraTest() : GrabberCameraTest(2, kWidth, kBlockLines) {}

    // Opens the camera and waits until its thread has queued its requests on both grabbers.
    void OpenCamera()
    {
        m_camera->Open();
        WaitForQueuedRequests();
    }

    // Arms a capture that sums n camera lines into each of `lines` output lines.
    void StartCapture(int n, int lines, bool waitForSync = false, const CameraStateObserver& observer = {})
    {
        const double resolution[2] = {100.0, 100.0 * n};
        m_camera->SetResolution(resolution);
        // yOut is 100 dpi: 254 micrometres a line, and a little more so the truncation lands on `lines`.
        ASSERT_EQ(0, m_camera->StartCapture(waitForSync, lines * 254 + 10, observer));
    }

    static std::vector<unsigned char> Join(const std::vector<Line>& lines)
    {
        std::vector<unsigned char> bytes;
        for (const Line& line : lines)
            bytes.insert(bytes.end(), line.begin(), line.end());
        return bytes;
    }

    // Hands grabber 1 its block, waits until the thread has taken it (it then waits for grabber 2),
    // hands grabber 2 its block and waits until both requests are queued again.
    void PushPair(const sim::Block& block1, const sim::Block& block2)
    {
        const uint64_t before1 = sim::GetCounters(0).delivered;
        const uint64_t before2 = sim::GetCounters(1).delivered;
        ASSERT_TRUE(sim::PushBlock(0, block1));
        ASSERT_TRUE(sim::WaitForCounters(0, [&](const sim::Counters& c) {
            return c.delivered == before1 + 1 && c.finished == 0;
        }, 10));
        ASSERT_TRUE(sim::PushBlock(1, block2));
        for (int device : {0, 1})
            ASSERT_TRUE(sim::WaitForCounters(device, [&](const sim::Counters& c) {
                return c.delivered == (device == 0 ? before1 : before2) + 1 && c.finished == 0 && AllButOneQueued(c);
            }, 10));
    }

    // A pair of blocks of whole lines; the lines are remembered for ExpectedLine.
    void PushLines(const std::vector<Line>& left, const std::vector<Line>& right)
    {
        const std::vector<unsigned char> bytes1 = Join(left), bytes2 = Join(right);
        const int lines = static_cast<int>(left.size());
        PushPair(MakeBlock(bytes1, kWidth, lines, kSamples), MakeBlock(bytes2, kWidth, lines, kSamples));
        m_left.insert(m_left.end(), left.begin(), left.end());
        m_right.insert(m_right.end(), right.begin(), right.end());
    }

    // Output line k of a capture summing n lines, from the lines pushed since the capture started.
    std::vector<uint16_t> ExpectedLine(int k, int n, size_t first = 0) const
    {
        std::vector<uint16_t> expected(2 * kSamples);
        for (int j = 0; j < kSamples; ++j) {
            uint32_t left = 0, right = 0;
            for (int i = 0; i < n; ++i) {
                left += m_left[first + size_t(k) * n + i][j];
                right += m_right[first + size_t(k) * n + i][j];
            }
            expected[j] = ScaledSample(left, n);
            expected[kSamples + j] = ScaledSample(right, n);
        }
        return expected;
    }

    std::vector<uint16_t> OutputLine(int k)
    {
        const raster_descriptor_t raster = m_camera->GetRasterDescriptor();
        const uint16_t* line = reinterpret_cast<const uint16_t*>(get_sl_pointer(raster, k));
        return std::vector<uint16_t>(line, line + 2 * kSamples);
    }

    static Line Flat(unsigned char value) { return Line(kSamples, value); }
    // Line `index` of grabber `device`'s chart.
    static Line Chart(uint32_t index, int device)
    {
        Line line(kSamples);
        sim::ChartLine(index, kWidth, 0, 0, line.data(), device);
        return line;
    }

    std::vector<Line> m_left, m_right;
};
