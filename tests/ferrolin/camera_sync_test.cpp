// The sync-marker test: threshold from the settings store, the window, the block after the marker.
#include "camera_fixture.h"

#include <boost/lexical_cast.hpp>

namespace {

// A block of lines whose sync window (every second pixel's third byte around pixel 2c) holds
// windowValue, with `lower` of those samples one less; everything else is 0.
std::vector<unsigned char> MarkerBlock(int width, int lines, int windowValue, int lower)
{
    const int pitch = width * 3;
    std::vector<unsigned char> bytes(static_cast<size_t>(pitch) * lines, 0);
    const int c = ((width / 2) * 3) / 8;
    for (int j = 0; j < lines; ++j)
        for (int k = c - 50; k < c + 50; ++k) {
            const bool low = lower > 0 && j == 0 && k - (c - 50) < lower;
            bytes[static_cast<size_t>(pitch) * j + 6 * k + 2] = static_cast<unsigned char>(windowValue - (low ? 1 : 0));
        }
    return bytes;
}

TEST_F(CameraTest, SyncThresholdTable)
{
    struct Case {
        const char* setting;  // null: key absent
        double threshold;
        int windowValue;
        int lower;
        bool passes;
    };
    const Case cases[] = {
        {nullptr, 128.0, 128, 0, true},   // exactly at the default threshold
        {nullptr, 128.0, 128, 1, false},  // one sample less: just below
        {nullptr, 128.0, 127, 0, false},
        {"200", 200.0, 200, 0, true},
        {"200", 200.0, 200, 1, false},
        {"0", 0.0, 0, 0, true},
        {"255", 255.0, 255, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "absent");
        if (c.setting)
            m_configuration.SetValue("sync_threshold", c.setting);
        OpenCamera();
        EXPECT_EQ(c.threshold, m_camera->SyncThreshold());
        StateRecorder recorder;
        ASSERT_EQ(0, m_camera->StartCapture(true, 16, recorder.Observer()));
        EXPECT_EQ(CameraWaitingForSync, m_camera->GetState());
        const auto marker = MarkerBlock(kWidth, kBlockLines, c.windowValue, c.lower);
        Push(marker, kBlockLines);
        if (!c.passes) {
            EXPECT_EQ(CameraWaitingForSync, m_camera->GetState());
            EXPECT_TRUE(recorder.Get().empty());
            EXPECT_EQ(0, m_camera->AbortCapture());
        } else {
            ASSERT_EQ(CameraCapturing, m_camera->GetState());
            EXPECT_EQ(std::vector<int>{CameraCapturing}, recorder.Get());
            // The marker block is not part of the image: the raster starts with the next block.
            PushLines(40, kBlockLines);
            PushLines(48, kBlockLines);
            EXPECT_EQ(CameraIdle, m_camera->GetState());
            const raster_descriptor_t raster = m_camera->GetRasterDescriptor();
            std::vector<unsigned char> expected(kWidth * 3);
            for (int i = 0; i < 16; ++i) {
                sim::ChartLine(40 + i, kWidth, 0, 0, expected.data());
                ASSERT_EQ(0, std::memcmp(get_sl_pointer(raster, i), expected.data(), expected.size()));
            }
        }
        m_camera->Close();
    }
}

TEST_F(CameraTest, MalformedThresholdThrowsBeforeAnyDeviceIsTouched)
{
    for (const char* text : {"12.5", "abc", "", "128 ", "99999999999"}) {
        SCOPED_TRACE(text);
        m_configuration.SetValue("sync_threshold", text);
        EXPECT_THROW(m_camera->Open(m_configuration), boost::bad_lexical_cast);
        EXPECT_EQ(0, sim::GetCounters(0).opens);
    }
}

// The window is clamped to the line: narrow lines are tested on the samples inside them, and the
// bytes around the line (zero here) never count.
TEST(SyncTest, WindowStaysInsideTheLine)
{
    struct Case {
        int width;
        int lines;
        bool passes;
    };
    const Case cases[] = {
        {300, 2, true},  // the whole window lies in the line
        {100, 2, true},  // c = 18: the window would start 32 samples before the line
        {30, 3, true},   // c = 5: most of the window would lie past the line's end
        {1, 1, true},    // one pixel: one sample
        {0, 2, false},   // no samples: never passes
        {300, 0, false}, // no lines: never passes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const int pitch = c.width * 3;
        const size_t guard = 4096;
        std::vector<unsigned char> memory(guard + static_cast<size_t>(pitch) * c.lines + guard, 0);
        unsigned char* data = memory.data() + guard;
        for (int j = 0; j < c.lines; ++j)
            for (int b = 2; b < pitch; b += 6)
                data[static_cast<size_t>(pitch) * j + b] = 255;
        const AcquiredBlock block{data, pitch, c.width, c.lines};
        EXPECT_EQ(c.passes, CCamera::PassesSyncTest(block, 255.0));
    }
}

}  // namespace
