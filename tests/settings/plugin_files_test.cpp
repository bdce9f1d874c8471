// The settings file through the plug-ins, as a user runs them with scanhost ("open delete"): what
// each kind of file is afterwards, byte for byte, and what the plug-in said. Corvelle's discovery
// broadcasts, so the program runs in a private network namespace of its own (scripts/netns.sh).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvelle_device_sim.h"
#include "private_network.h"
#include "scanner_session.h"
#include "settings_file_kinds.h"
#include "subprocess.h"
#include "test_paths.h"
#include "unprivileged_user.h"

namespace {

using Environment = std::vector<std::pair<const char*, const char*>>;

struct Plugin {
    const char* name;
    const char* file;
    bool findsADevice;  // on the network: the scanner device simulator must answer for its Open
    // The simulated grabbers on which its Open succeeds, and those on which it fails (the settings
    // below leave the stage out); without a device a networked plug-in's Open fails.
    Environment sound;
    Environment broken;
};

const Plugin kFerrolin{"Ferrolin", "ferrolinset.xml", false, {}, {{"SCANNER_MV_DEVICES", "0"}}};
const Plugin kGemmaris{"Gemmaris", "gemmarisset.xml", false,
                       {{"SCANNER_MV_DEVICES", "2"}, {"SCANNER_MV_LOAD_RESULT", "0"}},
                       {{"SCANNER_MV_DEVICES", "1"}}};
const Plugin kCorvelle{"Corvelle", "Verdane.xml", true, {}, {}};

// The user's settings: another travel and speed than the defaults (50 to 450 mm at 80 mm/s).
const Settings kUserSettings = {{"startpos", "20"}, {"stoppos", "30"}, {"vmotion", "40"}, {"motorpresent", "0"}};

// A private PROGRAMDATA, serial-port folder and drive C for one plug-in's runs, which a user without
// root's rights may read (not change), and the environment of the grabbers that the plug-in finds.
class PluginSettings {
public:
    explicit PluginSettings(const Plugin& plugin)
        : m_plugin(plugin),
          m_programData("PROGRAMDATA", (m_dir / "programdata").c_str()),
          m_serialDir("SCANNER_SERIAL_DIR", m_dir.path().c_str()),  // no ports
          m_driveC("SCANNER_DRIVE_C", (m_dir / "drive_c").c_str())
    {
        ::chmod(m_dir.path().c_str(), 0755);
        SetMachine(plugin.sound);
        WriteSettingsFile(m_dir / "programdata", plugin.file, kUserSettings);
    }

    std::string File() const { return m_dir / ("programdata/Kelmaris/Torvanel/" + std::string(m_plugin.file)); }

    // scanhost <plug-in> open delete, as `user` when given.
    CommandResult OpenAndDelete(const UnprivilegedUser* user = nullptr) const
    {
        const std::vector<std::string> argv = {SCANHOST_PATH, PluginPath(m_plugin.name), "open", "delete"};
        return RunCommand(user ? RunAsUnprivilegedUser(*user, argv) : argv, 120);
    }

    // From now on the plug-in opens on a machine where that fails.
    void BreakMachine() { SetMachine(m_plugin.broken); }

    // The scanner device that the plug-in's Open finds; none for a plug-in that looks for none.
    std::unique_ptr<CorvelleDevice> Device() const
    {
        return m_plugin.findsADevice ? std::make_unique<CorvelleDevice>() : nullptr;
    }

private:
    void SetMachine(const Environment& environment)
    {
        m_machine.clear();
        for (const auto& variable : environment)
            m_machine.push_back(std::make_unique<ScopedEnv>(variable.first, variable.second));
    }

    const Plugin& m_plugin;
    TempDir m_dir;
    ScopedEnv m_programData;
    ScopedEnv m_serialDir;
    ScopedEnv m_driveC;
    std::vector<std::unique_ptr<ScopedEnv>> m_machine;
};

class PluginSettingsFile : public ::testing::TestWithParam<const Plugin*> {
protected:
    void SetUp() override
    {
        if (!InPrivateNetwork())
            GTEST_SKIP() << "Corvelle's discovery broadcasts: run through scripts/netns.sh";
    }
};

void PrintTo(const Plugin* plugin, std::ostream* out)
{
    *out << plugin->name;
}

std::string PluginName(const ::testing::TestParamInfo<const Plugin*>& info)
{
    return info.param->name;
}

// A failed Open never changes the settings file: the file that the last session wrote stays byte for
// byte, whatever the Open got to before it failed (the grabber after the stage's settings, the
// network's search before them).
TEST_P(PluginSettingsFile, FailedOpenLeavesTheFileAsItWas)
{
    const Plugin& plugin = *GetParam();
    PluginSettings settings(plugin);
    std::string written;
    {
        const std::unique_ptr<CorvelleDevice> device = settings.Device();
        const CommandResult sound = settings.OpenAndDelete();
        ASSERT_EQ(sound.status, 0) << sound.output;
        written = ReadFile(settings.File());
        ASSERT_NE(written.find("<parameter name=\"startpos\" value=\"20\"/>"), std::string::npos) << written;
        ASSERT_NE(written.find("<parameter name=\"vmotion\" value=\"40\"/>"), std::string::npos) << written;
    }
    settings.BreakMachine();
    const CommandResult failed = settings.OpenAndDelete();
    EXPECT_NE(failed.status, 0) << failed.output;
    EXPECT_EQ(failed.output.find("opened"), std::string::npos) << failed.output;
    EXPECT_EQ(ReadFile(settings.File()), written) << failed.output;
    EXPECT_EQ(failed.output.find("not saved"), std::string::npos) << failed.output;
}

INSTANTIATE_TEST_SUITE_P(EveryPluginWithASettingsFile, PluginSettingsFile,
                         ::testing::Values(&kFerrolin, &kGemmaris, &kCorvelle), PluginName);

// A settings file that is there but cannot be read is named with its reason when the plug-in opens,
// the defaults are used, and the save at deletion leaves the file as it is and says so; a read-only
// file (by its permission bits) loads and is left the same way, also for root.
class SettingsFileKinds : public PluginSettingsFile {};

TEST_P(SettingsFileKinds, AreNamedAndLeftAsTheyAre)
{
    const Plugin& plugin = *GetParam();
    UnprivilegedUser user = FindUnprivilegedUser();
    RequireUserCanRun(user, SCANHOST_PATH);
    std::vector<std::string> skipped;
    for (const SettingsFileKind& kind : SettingsFilesLeftAsTheyAre()) {
        SCOPED_TRACE(kind.name);
        if (kind.unprivileged && !user.available) {
            skipped.push_back(std::string(kind.name) + ": " + user.whyNot);
            continue;
        }
        PluginSettings settings(plugin);
        const std::string file = settings.File();
        kind.make(file);
        const FileState before = FileState::Of(file);

        const std::unique_ptr<CorvelleDevice> device = settings.Device();
        const CommandResult run = settings.OpenAndDelete(kind.unprivileged ? &user : nullptr);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("opened, state 1\n"), std::string::npos) << run.output;
        for (const std::string& line : StoreLines(file, kind))
            EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << line << "\nin:\n" << run.output;
        EXPECT_TRUE(FileState::Of(file) == before) << "the file was replaced or changed";
    }
    if (!skipped.empty())
        GTEST_SKIP() << ::testing::PrintToString(skipped);
}

INSTANTIATE_TEST_SUITE_P(ScanhostRuns, SettingsFileKinds, ::testing::Values(&kFerrolin, &kCorvelle), PluginName);

}  // namespace
