// The line merge through the acquisition thread: sums of N camera lines, scaled to 16 bits, grabber
// 1 left and grabber 2 right, output lines that span blocks.
#include "dual_camera_fixture.h"

namespace {

struct MergeCase {
    const char* name;
    int n;            // camera lines summed into one output line
    int height;       // output lines of the capture
    int blockLines;   // lines of each pushed block
    int pairs;
    std::function<Line(uint32_t line, int device)> source;
    int flatValue;    // the one value every output sample must have, or -1
};

TEST_F(DualCameraTest, MergeTable)
{
    const auto white = [](uint32_t, int) { return Flat(255); };
    const auto ones = [](uint32_t, int) { return Flat(1); };
    const auto chart = [](uint32_t line, int device) { return Chart(line, device); };
    // Grabber 1 white, grabber 2 black: the halves must not mix.
    const auto halves = [](uint32_t, int device) { return Flat(device == 0 ? 255 : 0); };
    const std::vector<MergeCase> cases = {
        {"one line each, white", 1, 4, 4, 1, white, 65280},
        {"three lines, white", 3, 4, 4, 3, white, 65280},
        {"three lines of one", 3, 4, 4, 3, ones, 256},
        // 256/41 rounds down in single precision: pure white stays one below 65280.
        {"41 lines, white", 41, 1, 41, 1, white, 65279},
        {"47 lines, white", 47, 1, 47, 1, white, 65279},
        {"55 lines, white", 55, 1, 55, 1, white, 65279},
        // Past 257 lines a 16-bit sum would wrap (a white line came out as 2207).
        {"266 lines, white", 266, 1, 32, 9, white, 65280},
        {"three lines, blocks of 32", 3, 21, 32, 2, chart, -1},
        {"five lines across blocks of 4", 5, 4, 4, 5, chart, -1},
        {"left from grabber 1, right from grabber 2", 2, 4, 4, 2, halves, -1},
    };
    OpenCamera();
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_left.clear();
        m_right.clear();
        StartCapture(c.n, c.height);
        uint32_t line = 0;
        for (int p = 0; p < c.pairs; ++p) {
            std::vector<Line> left, right;
            for (int i = 0; i < c.blockLines; ++i, ++line) {
                left.push_back(c.source(line, 0));
                right.push_back(c.source(line, 1));
            }
            PushLines(left, right);
        }
        ASSERT_TRUE(WaitUntil([&] { return m_camera->GetState() == CameraIdle; }));
        EXPECT_EQ(100.0, m_camera->GetProgress());
        const raster_descriptor_t raster = m_camera->GetRasterDescriptor();
        ASSERT_EQ(c.height, raster.height);
        ASSERT_EQ(2 * kWidth, raster.width);
        int wrong = 0;
        for (int k = 0; k < c.height; ++k) {
            const std::vector<uint16_t> expected = ExpectedLine(k, c.n);
            const std::vector<uint16_t> found = OutputLine(k);
            if (found != expected && ++wrong <= 2) {
                size_t j = 0;
                while (found[j] == expected[j])
                    ++j;
                ADD_FAILURE() << "output line " << k << " sample " << j << ": " << found[j] << " instead of "
                              << expected[j];
            }
            if (c.flatValue >= 0) {
                for (uint16_t sample : expected)
                    ASSERT_EQ(c.flatValue, sample) << "the expected values themselves";
            }
        }
        EXPECT_EQ(0, wrong);
    }
}

// The two halves: grabber 2's chart differs from grabber 1's (red and blue swapped), so the merge
// must not have taken one grabber for both.
TEST_F(DualCameraTest, HalvesComeFromTheirGrabbers)
{
    OpenCamera();
    StartCapture(1, 4);
    std::vector<Line> left, right;
    for (uint32_t line = 140; line < 144; ++line) {  // colour bars
        left.push_back(Chart(line, 0));
        right.push_back(Chart(line, 1));
    }
    PushLines(left, right);
    ASSERT_TRUE(WaitUntil([&] { return m_camera->GetState() == CameraIdle; }));
    for (int k = 0; k < 4; ++k) {
        const std::vector<uint16_t> found = OutputLine(k);
        ASSERT_EQ(ExpectedLine(k, 1), found);
        EXPECT_NE(std::vector<uint16_t>(found.begin(), found.begin() + kSamples),
                  std::vector<uint16_t>(found.begin() + kSamples, found.end()));
    }
}

}  // namespace
