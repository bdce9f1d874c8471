// The networked plug-in's settings record: its keys, their order, defaults and the port index key.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "CorvelleSettings.h"
#include "xmlconfiguration.h"

namespace {

// A store that remembers the order of the writes; never written to disk.
class RecordingStore : public CXMLConfiguration {
public:
    void SetValue(const std::string& key, const std::string& value) override
    {
        // Every write is kept, the test's own set-up included, and a key written twice appears
        // twice, which the stored configuration alone would not show.
        m_writes.emplace_back(key, value);
        CXMLConfiguration::SetValue(key, value);
    }
    const std::vector<std::pair<std::string, std::string>>& writes() const { return m_writes; }

private:
    std::vector<std::pair<std::string, std::string>> m_writes;
};

TEST(CorvelleSettingsRecord, FreshRecordSavesTheKeysInOrderWithoutPortName)
{
    corvelle::ScannerSettings record;
    RecordingStore store;
    record.Save(store);
    // The texts are compared exactly as written. The 17 significant digits of degstep are enough
    // for a double to load back unchanged.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"threadpitch", "1"},     {"degstep", "1.8765432099999999"}, {"maxdist", "500"},     {"motorpresent", "0"},
        {"startpos", "50"},       {"stoppos", "450"},                {"placepos", "1"},      {"accel", "10"},
        {"deccel", "10"},         {"vinitial", "15"},                {"vmotion", "80"},      {"runcurrent", "75"},
        {"holdcurrent", "25"},    {"microsteps", "8"},               {"controllerport", "0"}, {"scanmode", "0"},
        {"homemode", "0"},        {"linespersec", "22050"},          {"ccdresolution", "100"}, {"softsync", "0"},
    };
    // Comparing whole vectors catches a missing, extra, repeated or reordered key in one check.
    EXPECT_EQ(store.writes(), expected);
    EXPECT_EQ(store.GetValue("ComPortString", "absent"), "absent");
}

TEST(CorvelleSettingsRecord, LoadDefaultsAndStoredValues)
{
    corvelle::ScannerSettings record;
    CXMLConfiguration empty;
    // Both fields start away from the values expected below, so the checks fail if Load leaves a
    // field alone when its key is absent.
    record.comPortIndex = 5;
    record.microstepsPerStep = 3;
    record.Load(empty);
    // Load's fallback for an absent key is not the fresh record's value: threadpitch becomes 10
    // here, while a fresh record saves 1.
    EXPECT_DOUBLE_EQ(record.threadpitch, 10.0);
    EXPECT_DOUBLE_EQ(record.degstep, 1.8);
    EXPECT_DOUBLE_EQ(record.placepos, 0.0);
    EXPECT_EQ(record.comPortIndex, 0);
    EXPECT_EQ(record.microstepsPerStep, 256);
    EXPECT_FALSE(record.LoadFailed());

    CXMLConfiguration stored;
    stored.SetValue("controllerport", "-1");
    // The stored number is an exponent of two, and a leading plus sign is accepted: "+3" loads as
    // 3 and gives 2^3 = 8 microsteps per step.
    stored.SetValue("microsteps", "+3");
    stored.SetValue("homemode", "2");
    record.Load(stored);
    EXPECT_EQ(record.comPortIndex, -1);
    EXPECT_EQ(record.microsteps, 3);
    EXPECT_EQ(record.microstepsPerStep, 8);
    EXPECT_EQ(record.homemode, 2);

    // What was saved loads back to the same fields.
    record.startpos = -12.345;
    RecordingStore saved;
    record.Save(saved);
    corvelle::ScannerSettings again;
    again.Load(saved);
    // The -1 came from the stored text above, so it has passed through a load, a save and a second
    // load.
    EXPECT_EQ(again.comPortIndex, -1);
    EXPECT_DOUBLE_EQ(again.startpos, -12.345);
    EXPECT_EQ(again.microstepsPerStep, 8);
}

// A malformed text fails the load and keeps the record from being written back over the file.
TEST(CorvelleSettingsRecord, MalformedTextFailsTheLoadAndIsNotWrittenBack)
{
    for (const char* key : {"controllerport", "motorpresent", "vmotion"}) {
        SCOPED_TRACE(key);
        // A new record for each key keeps one key's failed load from hiding that another key's
        // load did not fail.
        corvelle::ScannerSettings record;
        RecordingStore store;
        store.SetValue(key, "true?");
        // Counted after the set-up's own write, so any growth comes from Save.
        const std::size_t before = store.writes().size();
        EXPECT_THROW(record.Load(store), boost::bad_lexical_cast);
        EXPECT_TRUE(record.LoadFailed());
        record.Save(store);
        EXPECT_EQ(store.writes().size(), before);
        EXPECT_EQ(store.GetValue(key, ""), "true?");
    }
}

}  // namespace
