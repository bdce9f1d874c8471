// Gemmaris's camera: open, the grabber setting file, the capture arithmetic and its raster, and the
// captures it refuses.
#include <sys/stat.h>

#include <cstring>
#include <stdexcept>

#include "dual_camera_fixture.h"
#include "process_memory.h"

namespace mv = mvIMPACT::acquire;

namespace {

TEST_F(DualCameraTest, CaptureArithmeticAndRaster)
{
    struct Row {
        double x, y;
        int length;  // micrometres
        int n;
        double yOut;
        int height;
    };
    const std::vector<Row> rows = {
        {300, 600, 25400, 2, 300, 300},  // one inch at twice the sensor resolution
        {300, 300, 25400, 1, 300, 300},
        {300, 200, 25400, 1, 200, 200},
        {100, 290, 25400, 2, 145, 145},  // a ratio of 2.9 sums two lines
    };
    OpenCamera();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + " x " + std::to_string(row.y));
        const double resolution[2] = {row.x, row.y};
        const CaptureGeometry geometry = ComputeCaptureGeometry(resolution, row.length);
        EXPECT_EQ(row.n, geometry.linesPerOutputLine);
        EXPECT_EQ(row.yOut, geometry.outputResolution);
        EXPECT_EQ(row.height, geometry.outputLines);

        m_camera->SetResolution(resolution);
        ASSERT_EQ(0, m_camera->StartCapture(false, row.length, {}));
        EXPECT_EQ(CameraCapturing, m_camera->GetState());
        const raster_descriptor_t r = m_camera->GetRasterDescriptor();
        EXPECT_EQ(2 * kWidth, r.width);
        EXPECT_EQ(row.height, r.height);
        EXPECT_EQ(row.x, r.xResolution);
        EXPECT_EQ(row.yOut, r.yResolution);
        EXPECT_EQ(48, r.bitsPerPixel);
        EXPECT_EQ(16, r.bitsPerSample);
        EXPECT_EQ(2 * kWidth * 48, r.bitsPerLine);
        EXPECT_EQ(3, r.channels);
        EXPECT_EQ(16, r.reserved40);
        EXPECT_EQ(0, r.reserved44);
        EXPECT_EQ(2 * kWidth * 6 * row.height, r.imageSize);
        EXPECT_EQ(2, r.sampleFormat);
        EXPECT_NE(nullptr, r.data);
        EXPECT_EQ(0, m_camera->AbortCapture());
    }
}

TEST_F(DualCameraTest, BufferKeptForTheSameSizeAndRenewedAfterClose)
{
    OpenCamera();
    StartCapture(1, 10);
    const raster_descriptor_t first = m_camera->GetRasterDescriptor();
    ASSERT_EQ(0, m_camera->AbortCapture());
    // Same size, other resolutions: the buffer stays, only the resolutions change.
    const double resolution[2] = {200.0, 200.0};
    m_camera->SetResolution(resolution);
    ASSERT_EQ(0, m_camera->StartCapture(false, 10 * 127 + 5, {}));
    const raster_descriptor_t second = m_camera->GetRasterDescriptor();
    EXPECT_EQ(first.data, second.data);
    EXPECT_EQ(first.height, second.height);
    EXPECT_EQ(200.0, second.xResolution);
    EXPECT_EQ(200.0, second.yResolution);
    ASSERT_EQ(0, m_camera->AbortCapture());

    m_camera->Close();
    EXPECT_EQ(nullptr, m_camera->GetRasterDescriptor().data);
    OpenCamera();
    StartCapture(1, 10);
    EXPECT_NE(nullptr, m_camera->GetRasterDescriptor().data);
}

// A raster prepared ahead of its capture (as the scan does while the stage moves to the start, or
// before the start without a stage) is in memory when the capture starts, so that the acquisition
// thread's first write into a page never waits for it; until then the host still sees the last
// raster. A stopped preparation keeps nothing.
TEST_F(DualCameraTest, PreparedRasterIsInMemoryWhenTheCaptureStarts)
{
    OpenCamera();
    StartCapture(1, 10);
    ASSERT_EQ(0, m_camera->AbortCapture());
    const raster_descriptor_t last = m_camera->GetRasterDescriptor();

    // 4000 output lines of one camera line each at 100 dpi: 254 micrometres a line.
    const double resolution[2] = {100.0, 100.0};
    const int length = 4000 * 254 + 10;
    m_camera->PrepareCapture(resolution, length, nullptr);
    const raster_descriptor_t meanwhile = m_camera->GetRasterDescriptor();
    EXPECT_EQ(0, std::memcmp(&last, &meanwhile, sizeof last));
    m_camera->SetResolution(resolution);
    ASSERT_EQ(0, m_camera->StartCapture(false, length, {}));
    const raster_descriptor_t prepared = m_camera->GetRasterDescriptor();
    ASSERT_EQ(4000, prepared.height);
    const std::size_t bytes = get_sl_size(prepared) / 8 * std::size_t(prepared.height);
    EXPECT_EQ(1.0, ResidentShare(prepared.data, bytes));
    ASSERT_EQ(0, m_camera->AbortCapture());

    m_camera->PrepareCapture(resolution, length + 254, [] { return true; });
    ASSERT_EQ(0, m_camera->StartCapture(false, length + 254, {}));
    const raster_descriptor_t unprepared = m_camera->GetRasterDescriptor();
    ASSERT_EQ(4001, unprepared.height);
    EXPECT_LT(ResidentShare(unprepared.data, bytes), 0.5);
    ASSERT_EQ(0, m_camera->AbortCapture());
}

TEST_F(DualCameraTest, SettingFilePathGoesToBothGrabbers)
{
    struct Case {
        const char* profile;  // null: ALLUSERSPROFILE undefined
        const char* path;
    };
    const std::vector<Case> cases = {
        {nullptr, "C:\\\\kelmaris\\QvApi\\Gemmaris.xml"},
        {"C:\\ProgramData", "C:\\ProgramData\\kelmaris\\QvApi\\Gemmaris.xml"},
    };
    for (const Case& c : cases) {
        ScopedEnv profile("ALLUSERSPROFILE", c.profile);
        EXPECT_EQ(c.path, GrabberSettingFilePath());
        OpenCamera();
        for (int device : {0, 1}) {
            const std::vector<sim::LoadSettingCall> calls = sim::LoadSettingCalls(device);
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(c.path, calls.back().path);
            EXPECT_EQ(0x1000, calls.back().storageFlags);
            EXPECT_EQ(1, calls.back().scope);
        }
        m_camera->Close();
    }
}

// The stand-in reads a Windows path where the drive-path layer puts it: a file there opens the
// camera, none fails the load.
TEST_F(DualCameraTest, SettingFileIsLookedForUnderTheDriveFolder)
{
    ScopedEnv profile("ALLUSERSPROFILE", nullptr);
    for (int device : {0, 1})
        sim::SetLoadSettingResult(device, false, 0);
    // The message names the file as the plug-in asks for it and where this machine looks for it.
    EXPECT_EQ("LoadSetting (MV) failed: " + std::to_string(mv::DEV_SETTING_NOT_FOUND) +
                  " (grabber setting file C:\\\\kelmaris\\QvApi\\Gemmaris.xml, on this machine " + m_folder.path() +
                  "/kelmaris/QvApi/Gemmaris.xml)",
              ThrownText([&] { m_camera->Open(); }));
    mkdir((m_folder / "kelmaris").c_str(), 0755);
    mkdir((m_folder / "kelmaris/QvApi").c_str(), 0755);
    WriteFile(m_folder / "kelmaris/QvApi/Gemmaris.xml", "placeholder\n");
    OpenCamera();
    EXPECT_EQ(CameraIdle, m_camera->GetState());
}

TEST_F(DualCameraTest, OpenFailuresCarryTheirTextsAlone)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
    };
    ScopedEnv profile("ALLUSERSPROFILE", "/grabber-settings");
    const std::vector<Case> cases = {
        {"one grabber", [] { sim::SetDeviceCount(1); }, "Not enough capture devices available."},
        {"grabber 2 not handed out", [] { sim::SetDeviceMissing(1, true); }, "Capture device(s) not accessible."},
        {"grabber 1 not handed out", [] { sim::SetDeviceMissing(0, true); }, "Capture device(s) not accessible."},
        {"grabber 2 refuses the setting", [] { sim::SetLoadSettingResult(1, true, mv::DEV_SETTING_NOT_FOUND); },
         "LoadSetting (MV) failed: " + std::to_string(mv::DEV_SETTING_NOT_FOUND) +
             " (grabber setting file /grabber-settings\\kelmaris\\QvApi\\Gemmaris.xml, on this machine "
             "/grabber-settings/kelmaris/QvApi/Gemmaris.xml)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange();
        EXPECT_EQ(c.text, ThrownText([&] { m_camera->Open(); }));
        // A camera whose Open failed holds no grabber, so no capture can be armed without a thread.
        EXPECT_EQ("device not open", ThrownText([&] { m_camera->StartCapture(false, 1000, {}); }));
        EXPECT_FALSE(sim::GetCounters(0).open);
        EXPECT_FALSE(sim::GetCounters(1).open);
    }
    SetUp();
    sim::SetOpenFails(1, true);
    EXPECT_THROW(m_camera->Open(), mv::ImpactAcquireException);
}

TEST_F(DualCameraTest, StartCaptureRefusesWhatItCannotBuild)
{
    EXPECT_EQ("device not open", ThrownText([&] { m_camera->StartCapture(false, 1000, {}); }));
    OpenCamera();
    // A travel too short for one output line: nothing the merge could write into.
    EXPECT_EQ("the capture length gives no output line",
              ThrownText([&] { m_camera->StartCapture(false, 0, {}); }));
    EXPECT_EQ(CameraIdle, m_camera->GetState());

    // No camera description matches: a width of -1 would describe a negative raster.
    sim::CameraTable table = sim::GetCameraTable(0);
    table.typeValue = 12345;
    sim::SetCameraTable(0, table);
    EXPECT_EQ(-1, m_camera->GetImageSize().x);
    EXPECT_EQ("no usable camera description (image width -1)",
              ThrownText([&] { m_camera->StartCapture(false, 100000, {}); }));
    EXPECT_EQ(CameraIdle, m_camera->GetState());

    // A failing lookup falls back to two lines of 7296 pixels.
    table.typeValue = sim::GetCameraTable(1).typeValue;
    sim::SetCameraTable(0, table);
    sim::SetThrowHook(sim::Operation::DescriptionLookup, [](int) { throw mv::ImpactAcquireException(-1, "x"); });
    const libutil::vector2t_t<int> size = m_camera->GetImageSize();
    EXPECT_EQ(14592, size.x);
    EXPECT_EQ(32, size.y);
    sim::SetThrowHook(sim::Operation::DescriptionLookup, {});

    StartCapture(1, 2);
    EXPECT_EQ("scan in progress / scan error",
              ThrownText([&] { m_camera->StartCapture(false, 1000, {}); }));
}

}  // namespace
