// The settings store: the saved text, reading files of every shape, and the save's error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "GenericException.h"
#include "settings_test_util.h"
#include "xmlconfiguration.h"

#include <unistd.h>

namespace {

const std::string kHeader = "<?xml version=\"1.0\"?>\n";

// Writes `text` to a file, loads it into a store that already holds the probe, and returns
// whichever of the four asked keys the store then has. Keys outside that list go unnoticed, so the
// cases use only these.
std::map<std::string, std::string> LoadText(const TempDir& dir, const std::string& text)
{
    const std::string file = dir / "in.xml";
    WriteFile(file, text);
    // A probe key shows that Load adds to what the store holds rather than starting afresh.
    CXMLConfiguration config;
    config.SetValue("probe", "kept");
    config.Load(file);
    std::map<std::string, std::string> values;
    for (const char* key : {"a", "b", "c", "probe"}) {
        // A marker that no case uses as a value, so that a key held with an empty value still
        // counts as present.
        const std::string absent = "<absent>";
        const std::string value = config.GetValue(key, absent);
        if (value != absent) {
            values[key] = value;
        }
    }
    config.Load("");  // no file name: the destructor writes nothing
    return values;
}

}  // namespace

TEST(XmlStoreSave, GoldenTexts)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> values;
        std::string text;
    };
    // The values sit in a map, which sorts them before SetValue sees them: "B" (0x42) comes before
    // "a" (0x61) whatever order a case lists. The tab and the two UTF-8 bytes must come out as
    // they went in.
    const Case cases[] = {
        {"empty store", {}, kHeader + "<Configuration/>\n"},
        {"five entities escaped, other bytes unchanged",
         {{"k&<>\"'", "v<&>\"' \t\xc3\xa9"}},
         kHeader + "<Configuration>\n    <parameter name=\"k&amp;&lt;&gt;&quot;&apos;\" "
                   "value=\"v&lt;&amp;&gt;&quot;&apos; \t\xc3\xa9\"/>\n</Configuration>\n"},
        {"byte-wise key order: upper case first",
         {{"b", "2"}, {"B", "3"}, {"a", "1"}},
         kHeader + "<Configuration>\n    <parameter name=\"B\" value=\"3\"/>\n"
                   "    <parameter name=\"a\" value=\"1\"/>\n    <parameter name=\"b\" value=\"2\"/>\n"
                   "</Configuration>\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CXMLConfiguration config;
        for (const auto& entry : c.values) {
            config.SetValue(entry.first, entry.second);
        }
        // Each case saves over the file of the one before, so a match also shows that nothing of
        // the longer or older text remains.
        config.Save(dir / "out.xml");
        EXPECT_EQ(ReadFile(dir / "out.xml"), c.text);
    }
}

TEST(XmlStoreSave, EscapedTextsReadBackUnchanged)
{
    TempDir dir;
    // It already contains "&amp;", which must be written as "&amp;amp;"; left as it is, it would
    // read back as a bare "&". The same text serves as key and value to cover both attributes.
    const std::string tricky = "a<b & c>\"d\" 'e' &amp;";
    {
        CXMLConfiguration config;
        config.SetValue(tricky, tricky);
        config.Save(dir / "s.xml");
    }
    // This store saves to s.xml again when it is destroyed, which happens before the folder goes
    // because `dir` was declared earlier.
    CXMLConfiguration loaded;
    loaded.Load(dir / "s.xml");
    EXPECT_EQ(loaded.GetValue(tricky, ""), tricky);
}

TEST(XmlStoreLoad, FilesOfEveryShape)
{
    struct Case {
        const char* what;
        std::string text;
        std::map<std::string, std::string> values;  // besides the probe
    };
    const std::string p = "<parameter name=\"a\" value=\"1\"/>";
    // Parameters count at any depth and under any root, but a file that fails to parse gives
    // nothing at all. The truncated, trailing junk and broken second root cases each hold a
    // complete "a" that must still not be loaded.
    const Case cases[] = {
        {"plain", "<Configuration>" + p + "</Configuration>", {{"a", "1"}}},
        {"other root name", "<Settings>" + p + "<parameter name=\"b\" value=\"2\"/></Settings>",
         {{"a", "1"}, {"b", "2"}}},
        {"nested parameter", "<C><parameter name=\"a\" value=\"1\"><parameter name=\"b\" value=\"2\"/></parameter></C>",
         {{"a", "1"}, {"b", "2"}}},
        {"deep inside other elements", "<C><x><y>" + p + "</y></x></C>", {{"a", "1"}}},
        {"missing value attribute, children still read",
         "<C><parameter name=\"a\"><parameter name=\"b\" value=\"2\"/></parameter></C>", {{"b", "2"}}},
        {"missing name attribute", "<C><parameter value=\"1\"/></C>", {}},
        {"names are case-sensitive", "<C><Parameter name=\"a\" value=\"1\"/><parameter Name=\"b\" value=\"2\"/></C>", {}},
        {"other attributes ignored", "<C><parameter x=\"0\" value=\"1\" name=\"a\"/></C>", {{"a", "1"}}},
        {"duplicates: the last wins", "<C>" + p + "<parameter name=\"a\" value=\"9\"/></C>", {{"a", "9"}}},
        {"entities decoded", "<C><parameter name=\"a\" value=\"&lt;&amp;&#65;\"/></C>", {{"a", "<&A"}}},
        {"probe key overwritten", "<C><parameter name=\"probe\" value=\"new\"/></C>", {{"probe", "new"}}},
        {"truncated", "<Configuration>" + p + "<parameter name=\"b\" value=\"2\"/>", {}},
        {"empty", "", {}},
        {"white space only", " \n\t\r\n ", {}},
        {"trailing junk", "<Configuration>" + p + "</Configuration>junk", {}},
        {"broken second root", "<Configuration>" + p + "</Configuration><C><parameter name=\"b\" value=\"2\"/>", {}},
        {"not XML at all", "a=1\nb=2\n", {}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> expected = c.values;
        // emplace leaves an existing key alone, so the case that loads its own probe still expects
        // "new", while the others expect "kept".
        expected.emplace("probe", "kept");
        EXPECT_EQ(LoadText(dir, c.text), expected);
    }
}

TEST(XmlStoreLoad, MissingFileOrFolderLoadsNothing)
{
    TempDir dir;
    // The second name is the folder itself: it exists, but there is no text in it to load.
    for (const std::string& name : {dir / "absent.xml", dir.path()}) {
        SCOPED_TRACE(name);
        CXMLConfiguration config;
        config.SetValue("a", "1");
        config.Load(name);
        EXPECT_EQ(config.GetValue("a", ""), "1");
        EXPECT_EQ(config.GetValue("b", "default"), "default");
        // Forgets the name, so the destructor does not try to save to a missing file or a folder.
        config.Load("");
    }
}

TEST(XmlStoreLoad, UnknownKeysAreWrittenBackAtTheirPlace)
{
    TempDir dir;
    const std::string file = dir / "settings.xml";
    const std::string text = kHeader +
                             "<Configuration>\n    <parameter name=\"accel\" value=\"12\"/>\n"
                             "    <parameter name=\"colour\" value=\"blue &amp; grey\"/>\n"
                             "    <parameter name=\"degstep\" value=\"1.8\"/>\n</Configuration>\n";
    WriteFile(file, text);
    {
        // The destructor does the save, so the store's scope must close before the file is read
        // back.
        CXMLConfiguration config;
        config.Load(file);
        config.SetValue("accel", "13");
    }
    std::string expected = text;
    // The four characters replaced are 12 with its two quotes. The keys in `text` are already in
    // byte order, the order a save writes them in, so this value is the only difference expected.
    expected.replace(expected.find("\"12\""), 4, "\"13\"");
    EXPECT_EQ(ReadFile(file), expected);
}

TEST(XmlStoreLoad, DestructorSavesToTheLoadedNameEvenWhenTheFileWasMissing)
{
    TempDir dir;
    {
        CXMLConfiguration config;
        // Nothing is read here, yet the name is remembered for the destructor's save.
        config.Load(dir / "new.xml");
        config.SetValue("k", "v");
    }
    EXPECT_EQ(ReadFile(dir / "new.xml"),
              kHeader + "<Configuration>\n    <parameter name=\"k\" value=\"v\"/>\n</Configuration>\n");
}

TEST(XmlStoreSave, FailureCarriesTheFileNameAndSourceSuffix)
{
    TempDir dir;
    // The reason follows the file's name.
    const std::pair<std::string, std::string> cases[] = {
        {dir / "no/such/folder/s.xml", "cannot create a file beside it (No such file or directory)"},
        {dir.path(), "it is a directory, not a regular file, so it is left as it is"},
        {std::string(), "no file name: the settings were never loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        CXMLConfiguration config;
        try {
            config.Save(c.first);
            // Does not end the test, so the remaining names are still tried.
            ADD_FAILURE() << "Save succeeded";
        } catch (const CGenericException& error) {
            // With the empty name two spaces meet: "configuration to  (no file name".
            const std::string text = "Unable to write configuration to " + c.first + " (" + c.second + ")";
            EXPECT_TRUE(IsSourceError(error.what(), text, "xmlconfiguration"))
                << error.what();
            EXPECT_FALSE(error.flag);
        }
    }
}

TEST(XmlStoreSave, StoreNeverLoadedWritesNothing)
{
    // Run in a scratch working folder: a save to the empty name must not leave anything there.
    TempDir dir;
    // With a null buffer glibc allocates the result itself, hence the free below.
    char* previous = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    {
        // The store must be destroyed while the scratch folder is still the working folder, or a
        // stray file would land elsewhere and go unseen.
        CXMLConfiguration config;
        config.SetValue("k", "v");
    }
    const bool empty = std::filesystem::is_empty(dir.path());
    // The working folder belongs to the whole process, so go back before `dir` is destroyed and
    // later tests run.
    ASSERT_EQ(::chdir(previous), 0);
    std::free(previous);
    EXPECT_TRUE(empty);
}

TEST(XmlStorePath, HoldsWhatWasSet)
{
    CXMLConfiguration config;
    // The path a new store starts with. On Linux the backslash is an ordinary character, so the
    // text comes back unchanged.
    EXPECT_EQ(config.GetPath().string(), "C:\\");
    config.SetPath("/some/where");
    EXPECT_EQ(config.GetPath().string(), "/some/where");
}

TEST(XmlStoreValues, DefaultIsReturnedByReferenceAndNothingInserted)
{
    CXMLConfiguration config;
    const std::string fallback = "fallback";
    // Comparing addresses proves that the caller's own object is returned, not a copy. A reference
    // obtained from a temporary default must therefore not be kept beyond the statement.
    EXPECT_EQ(&config.GetValue("k", fallback), &fallback);
    config.SetValue("k", "v1");
    config.SetValue("k", "v2");
    EXPECT_EQ(config.GetValue("k", fallback), "v2");
    // Another key still gets the default after "k" was set twice, the second value having replaced
    // the first.
    EXPECT_EQ(config.GetValue("other", fallback), "fallback");
}
