// The settings-file location: the PROGRAMDATA rule, the folders it makes and what it loads.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "SettingsLocation.h"
#include "debug_output.h"
#include "settings_test_util.h"

namespace {

// The stored value "1" differs from the fallbacks that the tests below pass to GetValue, so a
// lookup that returns it proves the file was read.
const std::string kFile = "<Configuration><parameter name=\"a\" value=\"1\"/></Configuration>";

// Runs the loader from a scratch working folder and reports whether it left anything there.
bool LoadLeavesWorkingFolderEmpty(CXMLConfiguration& config, bool& result)
{
    // The loader gets a bare file name, so one that fell back on a relative path would leave a
    // file or folder here, where the emptiness check finds it.
    TempDir cwd;
    // Given null and size 0, getcwd allocates the buffer itself, which is why both ways out of the
    // function free it.
    char* previous = ::getcwd(nullptr, 0);
    if (::chdir(cwd.path().c_str()) != 0) {
        std::free(previous);
        return false;
    }
    result = LoadConfigurationFile(config, "ferrolinset.xml");
    const bool empty = std::filesystem::is_empty(cwd.path());
    // The working folder belongs to the whole process. Without this step later tests would run
    // from the scratch folder, so a failed return counts against the result.
    const bool back = ::chdir(previous) == 0;
    std::free(previous);
    return empty && back;
}

}  // namespace

TEST(SettingsLocation, UnsetOrEmptyProgramDataLoadsNothingAndMakesNothing)
{
    // The cast gives both list elements the type const char*; a bare nullptr beside "" would leave
    // the loop's element type undeducible.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(value ? "empty" : "unset");
        ScopedEnv env("PROGRAMDATA", value);
        EXPECT_FALSE(SettingsFolder());
        CXMLConfiguration config;
        // Starting from true makes the check below meaningful: if the helper gives up before it
        // calls the loader, result stays true and the test fails.
        bool result = true;
        EXPECT_TRUE(LoadLeavesWorkingFolderEmpty(config, result));
        EXPECT_FALSE(result);
    }
    EXPECT_STREQ(kProgramDataUndefined, "PROGRAMDATA undefined -- what kind of OS is this?!");
}

TEST(SettingsLocation, MakesTheFoldersAndRemembersTheFileName)
{
    TempDir programData;
    ScopedEnv env("PROGRAMDATA", programData.path().c_str());
    const std::string folder = programData / "Kelmaris/Torvanel";
    // This is an ASSERT because the next line dereferences the result; an empty one has to end the
    // test here.
    ASSERT_TRUE(SettingsFolder());
    EXPECT_EQ(SettingsFolder()->string(), folder);
    {
        CXMLConfiguration config;
        // True does not mean that a file was read. Neither folder nor file exists yet, and the
        // lookup of "a" below still falls back to "none".
        EXPECT_TRUE(LoadConfigurationFile(config, "gemmarisset.xml"));
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_EQ(config.GetValue("a", "none"), "none");
        config.SetValue("a", "2");
    }
    // The file is written where the loader pointed the store, when the store goes.
    EXPECT_NE(ReadFile(folder + "/gemmarisset.xml").find("name=\"a\" value=\"2\""), std::string::npos);
}

TEST(SettingsLocation, LoadsAnExistingFileIntoTheGivenStore)
{
    TempDir programData;
    ScopedEnv env("PROGRAMDATA", programData.path().c_str());
    std::filesystem::create_directories(programData / "Kelmaris/Torvanel");
    WriteFile(programData / "Kelmaris/Torvanel/Verdane.xml", kFile);
    // Two stores show that the loader fills the one it is given: "a" turns up in second, while
    // first still answers with its fallback.
    CXMLConfiguration first;
    CXMLConfiguration second;
    EXPECT_TRUE(LoadConfigurationFile(second, "Verdane.xml"));
    EXPECT_EQ(second.GetValue("a", ""), "1");
    EXPECT_EQ(first.GetValue("a", "untouched"), "untouched");
    first.Load("");
    second.Load("");
}

TEST(SettingsLocation, FullNameThatIsAFolderLoadsNothingAndSavesNothing)
{
    TempDir programData;
    ScopedEnv env("PROGRAMDATA", programData.path().c_str());
    const std::string full = programData / "Kelmaris/Torvanel/ferrolinset.xml";
    // The last path component becomes a folder too, so the settings file's own name is taken by a
    // directory.
    std::filesystem::create_directories(full);
    debugoutput::Capture debug;
    {
        CXMLConfiguration config;
        EXPECT_TRUE(LoadConfigurationFile(config, "ferrolinset.xml"));
        config.SetValue("a", "1");
    }
    // Comparing the whole list fixes the order as well: the first message comes from the load, the
    // second from the store's end at the closing brace. A further message would fail the test.
    EXPECT_EQ(debug.Messages(),
              (std::vector<std::string>{
                  "settings file " + full + " cannot be read (it is a directory, not a regular file): defaults used",
                  "settings file " + full + " not saved: it could not be read (it is a directory, not a regular "
                                            "file), so it is left as it is"}));
    EXPECT_TRUE(std::filesystem::is_directory(full));
    // The one entry is the folder itself. A temporary or renamed file left by an attempted save
    // would make the count 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(programData / "Kelmaris/Torvanel"),
                            std::filesystem::directory_iterator()),
              1);
}

// A key of the file that no plug-in reads (a slip of the pen, say) is named when the file is loaded,
// and kept: the next save writes it back. Every key that a plug-in reads passes without a word.
TEST(SettingsLocation, KeysThatNoPluginReadsAreNamedAndKept)
{
    TempDir programData;
    ScopedEnv env("PROGRAMDATA", programData.path().c_str());
    const std::string folder = programData / "Kelmaris/Torvanel";
    std::filesystem::create_directories(folder);
    const char* const known[] = {"threadpitch", "degstep",    "maxdist",   "motorpresent", "startpos",
                                 "stoppos",     "placepos",   "accel",     "deccel",       "vinitial",
                                 "vmotion",     "runcurrent", "holdcurrent", "microsteps", "scanmode",
                                 "homemode",    "linespersec", "ccdresolution", "softsync", "ComPortString",
                                 "controllerport", "sync_threshold"};
    std::string text = "<Configuration>";
    for (const char* key : known)
        text += std::string("<parameter name=\"") + key + "\" value=\"1\"/>";
    // One key is a misspelling of stoppos, the other differs from startpos only in case, so key
    // names have to be matched case-sensitively.
    text += "<parameter name=\"stopos\" value=\"30\"/><parameter name=\"StartPos\" value=\"20\"/></Configuration>";
    WriteFile(folder + "/ferrolinset.xml", text);
    debugoutput::Capture debug;
    {
        CXMLConfiguration config;
        EXPECT_TRUE(LoadConfigurationFile(config, "ferrolinset.xml"));
        // The expected order is not that of the file: stopos is written first there, but StartPos
        // is named first, as byte order puts a capital S before a small one.
        EXPECT_EQ(debug.Messages(),
                  (std::vector<std::string>{
                      "settings file " + folder + "/ferrolinset.xml holds \"StartPos\", which no scanner reads: kept "
                                                  "in the file, not used",
                      "settings file " + folder + "/ferrolinset.xml holds \"stopos\", which no scanner reads: kept "
                                                  "in the file, not used"}));
    }
    const std::string saved = ReadFile(folder + "/ferrolinset.xml");
    EXPECT_NE(saved.find("<parameter name=\"stopos\" value=\"30\"/>"), std::string::npos) << saved;
    // The capture outlives the store, so a message from the save would be the third here.
    EXPECT_EQ(debug.Messages().size(), 2u) << "the save said something";
}

TEST(SettingsLocation, ProgramDataNamingAFileFailsWithTheFileSystemError)
{
    TempDir dir;
    WriteFile(dir / "plain", "x");
    ScopedEnv env("PROGRAMDATA", (dir / "plain").c_str());
    CXMLConfiguration config;
    // A folder cannot be made below a regular file. Unlike an unset PROGRAMDATA, which yields
    // false, this reaches the caller as an exception.
    EXPECT_THROW((void)LoadConfigurationFile(config, "ferrolinset.xml"), boost::filesystem::filesystem_error);
}
