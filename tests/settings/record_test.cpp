// The settings record: text conversions, defaults, the saved file, the port choice and its lock.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ConfigValue.h"
#include "ScannerSettings.h"
#include "debug_output.h"
#include "settings_test_util.h"
#include "xmlconfiguration.h"

namespace {

// A store that is never written to disk.
class MemoryStore : public CXMLConfiguration {
public:
    // Declaring the list constructor below suppresses the implicit default one, which the tests
    // that start from an empty store need.
    MemoryStore() = default;
    // Takes key and text pairs in braces. A single pair works too: store{l} in the load tests
    // makes a list of one element.
    MemoryStore(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& value : values) {
            SetValue(value.first, value.second);
        }
    }
};

// Compares the bytes instead of using ==, which would treat 0.0 and -0.0 as equal and a NaN as
// different from itself.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(ConfigText, DoublesWithSeventeenDigitsReadBackExactly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Seventeen significant digits without trailing zeros: 1.8 stays "1.8", but 1.87654321 has no
    // exact binary form and becomes "1.8765432099999999". The sign of a NaN is kept.
    const std::pair<double, const char*> texts[] = {
        {10.0, "10"}, {22050.0, "22050"}, {1.8, "1.8"}, {1.87654321, "1.8765432099999999"},
        {0.0, "0"}, {-2.5, "-2.5"}, {inf, "inf"}, {-inf, "-inf"}, {nan, "nan"}, {-nan, "-nan"},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(ConfigText(t.first), t.second);
    }
    // Seventeen digits are enough to identify a double, so each value must return bit for bit. The
    // list includes the smallest subnormal, 5e-324, and the largest finite value, where a
    // shortened text or a range slip would show.
    for (double value : {0.1, 1.0 / 3.0, 1e-300, 5e-324, std::numeric_limits<double>::max(), -123.456, 1.87654321}) {
        EXPECT_TRUE(SameBits(ConfigValueFromText<double>(ConfigText(value)), value)) << ConfigText(value);
    }
    // Booleans are written as digits because the reader accepts only those: "true" is refused in
    // the table of the next test.
    EXPECT_EQ(ConfigText(true), "1");
    EXPECT_EQ(ConfigText(false), "0");
    EXPECT_EQ(ConfigText(-42), "-42");
    EXPECT_EQ(ConfigText("as is"), "as is");
}

TEST(ConfigText, StoredTextsAcceptedAndRefused)
{
    struct Case {
        const char* text;
        bool asDouble, asInt, asBool;
    };
    // The same text can suit one type and not another. "8.0" is a double but no int; "2147483648"
    // is one past the largest int and passes only as a double; "-1" is an int but no bool, while
    // "-0" is still a bool. Spaces before or after a number are refused for all three types.
    const Case cases[] = {
        {"1", true, true, true},       {"+1", true, true, true},     {"0", true, true, true},
        {"+0", true, true, true},      {"-0", true, true, true},     {"-1", true, true, false},
        {"8", true, true, false},      {"+8", true, true, false},    {"8.0", true, false, false},
        {"1.5e3", true, false, false}, {"inf", true, false, false},  {"nan", true, false, false},
        {"2147483647", true, true, false}, {"2147483648", true, false, false}, {"-2147483649", true, false, false},
        {"", false, false, false},     {" 1", false, false, false},  {"1 ", false, false, false},
        {"1e", false, false, false},   {"1E", false, false, false},  {"1+", false, false, false},
        {"1-", false, false, false},   {"1,5", false, false, false}, {"0x10", false, false, false},
        {"true", false, false, false}, {"abc", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        // The lambda turns a conversion into true or false. It catches bad_lexical_cast alone, so
        // a different exception type escapes and fails the test instead of passing for a refusal.
        EXPECT_EQ(c.asDouble, [&] { try { ConfigValueFromText<double>(c.text); return true; } catch (const boost::bad_lexical_cast&) { return false; } }());
        EXPECT_EQ(c.asInt, [&] { try { ConfigValueFromText<int>(c.text); return true; } catch (const boost::bad_lexical_cast&) { return false; } }());
        EXPECT_EQ(c.asBool, [&] { try { ConfigValueFromText<bool>(c.text); return true; } catch (const boost::bad_lexical_cast&) { return false; } }());
    }
    // The table checks only whether a text is accepted; these lines check what value comes out.
    EXPECT_EQ(ConfigValueFromText<int>("+8"), 8);
    EXPECT_EQ(ConfigValueFromText<bool>("-0"), false);
    // Text passes through unchanged, including the outer spaces that the numeric conversions
    // refuse.
    EXPECT_EQ(ConfigValueFromText<std::string>(" <&> "), " <&> ");
}

TEST(GetConfigValue, AbsentKeyYieldsTheDefaultStoredKeyItsValue)
{
    MemoryStore store{{"d", "2.25"}, {"i", "-7"}, {"b", "1"}, {"s", " spaced "}, {"bad", "x"}};
    EXPECT_TRUE(SameBits(GetConfigValue<double>(store, "none", 1.87654321), 1.87654321));
    EXPECT_EQ(GetConfigValue<int>(store, "none", 42), 42);
    EXPECT_EQ(GetConfigValue<bool>(store, "none", true), true);
    EXPECT_EQ(GetConfigValue<std::string>(store, "none", "___undefined___"), "___undefined___");
    EXPECT_EQ(GetConfigValue<double>(store, "d", 0.0), 2.25);
    EXPECT_EQ(GetConfigValue<int>(store, "i", 0), -7);
    EXPECT_EQ(GetConfigValue<bool>(store, "b", false), true);
    EXPECT_EQ(GetConfigValue<std::string>(store, "s", ""), " spaced ");
    // The default stands in for an absent key only. A stored text that does not convert throws, so
    // a damaged setting is not quietly replaced.
    EXPECT_THROW(GetConfigValue<double>(store, "bad", 0.0), boost::bad_lexical_cast);
    EXPECT_EQ(store.GetValue("none", "absent"), "absent");  // reading inserts nothing
}

TEST(ScannerSettingsRecord, FreshRecordSavesTheConstructorValues)
{
    // With no ports listed the fresh record has no port name to pick up, so the expected file does
    // not depend on the machine that runs the test.
    FakeSerialPorts ports({});
    TempDir dir;
    {
        CXMLConfiguration store;
        // The file does not exist yet; this call tells the store where to write when it goes.
        store.Load(dir / "fresh.xml");
        ScannerSettings record;
        record.Save(store);
    }
    // These are the constructor's values, not the defaults that Load uses: threadpitch is 1 here
    // and 10 after loading an empty store, degstep 1.87654321 against 1.8, placepos 1 against 0.
    // The keys are in byte order, which puts ComPortString before the lower-case names.
    const char* const expected =
        "<?xml version=\"1.0\"?>\n<Configuration>\n"
        "    <parameter name=\"ComPortString\" value=\"\"/>\n"
        "    <parameter name=\"accel\" value=\"10\"/>\n"
        "    <parameter name=\"ccdresolution\" value=\"100\"/>\n"
        "    <parameter name=\"deccel\" value=\"10\"/>\n"
        "    <parameter name=\"degstep\" value=\"1.8765432099999999\"/>\n"
        "    <parameter name=\"holdcurrent\" value=\"25\"/>\n"
        "    <parameter name=\"homemode\" value=\"0\"/>\n"
        "    <parameter name=\"linespersec\" value=\"22050\"/>\n"
        "    <parameter name=\"maxdist\" value=\"500\"/>\n"
        "    <parameter name=\"microsteps\" value=\"8\"/>\n"
        "    <parameter name=\"motorpresent\" value=\"0\"/>\n"
        "    <parameter name=\"placepos\" value=\"1\"/>\n"
        "    <parameter name=\"runcurrent\" value=\"75\"/>\n"
        "    <parameter name=\"scanmode\" value=\"0\"/>\n"
        "    <parameter name=\"softsync\" value=\"0\"/>\n"
        "    <parameter name=\"startpos\" value=\"50\"/>\n"
        "    <parameter name=\"stoppos\" value=\"450\"/>\n"
        "    <parameter name=\"threadpitch\" value=\"1\"/>\n"
        "    <parameter name=\"vinitial\" value=\"15\"/>\n"
        "    <parameter name=\"vmotion\" value=\"80\"/>\n"
        "</Configuration>\n";
    // Read only after the inner scope has closed, since the store writes the file as it is
    // destroyed.
    EXPECT_EQ(ReadFile(dir / "fresh.xml"), expected);
}

TEST(ScannerSettingsRecord, EmptyStoreLoadsTheLoadDefaults)
{
    FakeSerialPorts ports({"COM3", "COM4"});
    MemoryStore store;
    ScannerSettings record;
    // Absent keys overwrite the constructor's values with the load defaults, so a record that was
    // loaded from nothing differs from one that was never loaded.
    record.Load(store);
    EXPECT_EQ(record.threadpitch, 10.0);
    EXPECT_EQ(record.degstep, 1.8);
    EXPECT_EQ(record.placepos, 0.0);
    EXPECT_EQ(record.maxdist, 500.0);
    EXPECT_EQ(record.startpos, 50.0);
    EXPECT_EQ(record.stoppos, 450.0);
    EXPECT_EQ(record.vmotion, 80.0);
    EXPECT_EQ(record.linespersec, 22050.0);
    EXPECT_EQ(record.microsteps, 8);
    // Derived from microsteps, which is an exponent: 8 gives 2 to the power of 8, or 256. Load has
    // to bring it up to date as well.
    EXPECT_EQ(record.microstepsPerStep, 256);
    EXPECT_FALSE(record.motorpresent);
    EXPECT_FALSE(record.softsync);
    // Without a stored name the port at the record's index is taken, here index 0 of the two
    // listed.
    EXPECT_EQ(record.ComPortString, "COM3");
    EXPECT_EQ(record.comPortIndex, 0);
    EXPECT_FALSE(record.LoadFailed());
}

TEST(ScannerSettingsRecord, StoredTextsThroughLoad)
{
    FakeSerialPorts ports({});
    // A negative stoppos loads: "-1.5e2" converts to -150, and Load does not refuse it for its
    // sign.
    const std::pair<const char*, const char*> loads[] = {
        {"motorpresent", "1"}, {"motorpresent", "+1"}, {"motorpresent", "0"}, {"motorpresent", "+0"},
        {"motorpresent", "-0"}, {"microsteps", "+8"}, {"stoppos", "-1.5e2"},
    };
    for (const auto& l : loads) {
        SCOPED_TRACE(std::string(l.first) + "=" + l.second);
        MemoryStore store{l};
        // Each case gets a new record, so the outcome of one load cannot colour the next.
        ScannerSettings record;
        EXPECT_NO_THROW(record.Load(store));
    }
    // Whether a text is refused depends on the type of its key: "2" is a fine int but no bool for
    // softsync, and "8.0" fails for microsteps although it equals 8.
    const std::pair<const char*, const char*> refusals[] = {
        {"motorpresent", "true"}, {"motorpresent", "-1"}, {"microsteps", "8.0"}, {"softsync", "2"},
        {"vmotion", "fast"}, {"homemode", ""},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(std::string(r.first) + "=" + r.second);
        MemoryStore store{r};
        ScannerSettings record;
        EXPECT_THROW(record.Load(store), boost::bad_lexical_cast);
        // The flag must still be set after the exception has left Load, because Save relies on it
        // later.
        EXPECT_TRUE(record.LoadFailed());
    }
}

// A stored value that does not convert fails Open; the record then holds a mix of stored values and
// defaults. Close and the controller's destructor save the record: that must not replace what the
// user stored.
TEST(ScannerSettingsRecord, RecordWhoseLoadFailedIsNotWrittenBack)
{
    FakeSerialPorts ports({});
    TempDir dir;
    const std::string file = dir / "ferrolinset.xml";
    // The text follows the layout that the fresh-record test expects from the store, with the same
    // declaration, indentation and key order, so the comparison below holds byte for byte even if
    // the store writes its unchanged content again.
    const std::string stored = "<?xml version=\"1.0\"?>\n<Configuration>\n"
                               "    <parameter name=\"motorpresent\" value=\"true\"/>\n"
                               "    <parameter name=\"startpos\" value=\"77\"/>\n"
                               "    <parameter name=\"threadpitch\" value=\"2.5\"/>\n</Configuration>\n";
    WriteFile(file, stored);
    {
        CXMLConfiguration store;
        store.Load(file);
        ScannerSettings record;
        EXPECT_THROW(record.Load(store), boost::bad_lexical_cast);
        EXPECT_EQ(record.threadpitch, 2.5);  // read before the failing key
        EXPECT_EQ(record.startpos, 50.0);    // not reached
        record.Save(store);                  // Close
        record.Save(store);                  // the controller's destructor
        // Looks into the store itself: had either Save gone through, the record's 50 would have
        // replaced the user's 77.
        EXPECT_EQ(store.GetValue("startpos", ""), "77");
    }
    EXPECT_EQ(ReadFile(file), stored);

    // Once the value is mended the record loads and saves again.
    CXMLConfiguration store;
    store.SetValue("motorpresent", "1");
    ScannerSettings record;
    // The same record has to fail first and then load well. That order shows that LoadFailed
    // speaks of the latest Load and that a good one lets Save work again.
    MemoryStore broken{{"motorpresent", "yes"}};
    EXPECT_THROW(record.Load(broken), boost::bad_lexical_cast);
    record.Load(store);
    EXPECT_FALSE(record.LoadFailed());
    // Neither the default nor a stored value, so finding 12.5 in the store proves that this Save
    // wrote it.
    record.startpos = 12.5;
    record.Save(store);
    EXPECT_EQ(store.GetValue("startpos", ""), "12.5");
}

TEST(ScannerSettingsRecord, PortChoice)
{
    struct Case {
        const char* what;
        std::vector<std::string> listed;
        const char* stored;  // null: no key
        // The record's comPortIndex before Load, which serves as the fallback when the stored port
        // is not listed.
        int indexBefore;
        const char* port;
        int index;
        // Whether Load should report that it replaced the stored port.
        bool logged;
    };
    // A stored name that is listed wins and sets the index: COM4 gives 1. One that is gone gives
    // way to the port at the old index, so COM7 with index 1 becomes COM4. If that index is
    // outside the list, as 5 is with two ports, name and index stay as they were and nothing is
    // logged.
    const Case cases[] = {
        {"stored port listed", {"COM3", "COM4"}, "COM4", 0, "COM4", 1, false},
        {"stored port gone: first listed", {"COM3", "COM4"}, "COM7", 0, "COM3", 0, true},
        {"stored port gone: port at the index", {"COM3", "COM4"}, "COM7", 1, "COM4", 1, true},
        {"compared case-sensitively", {"COM3", "COM4"}, "com4", 0, "COM3", 0, true},
        {"stored port gone, index out of range", {"COM3", "COM4"}, "COM7", 5, "COM7", 5, false},
        {"stored port, nothing listed", {}, "COM7", 0, "COM7", 0, false},
        {"no stored port", {"COM3", "COM4"}, nullptr, 0, "COM3", 0, false},
        {"no stored port, nothing listed", {}, nullptr, 0, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list must be in place before the record is built, since the constructor already
        // takes a port name from it.
        FakeSerialPorts ports(c.listed);
        MemoryStore store;
        if (c.stored) {
            store.SetValue("ComPortString", c.stored);
        }
        ScannerSettings record;
        // Set between construction and Load, because Load reads it as the fallback index.
        record.comPortIndex = c.indexBefore;
        std::string log;
        {
            // Opened after the record is built, so only messages from Load are counted.
            debugoutput::Capture capture;
            record.Load(store);
            for (const std::string& message : capture.Messages()) {
                log += message;
            }
        }
        EXPECT_EQ(record.ComPortString, c.port);
        EXPECT_EQ(record.comPortIndex, c.index);
        EXPECT_EQ(!log.empty(), c.logged) << log;
        if (c.logged) {
            // The message has to name both the port that is gone and the one used instead. A row
            // that expects a log therefore needs a stored name, as null cannot be searched for.
            EXPECT_NE(log.find(c.stored), std::string::npos) << log;
            EXPECT_NE(log.find(c.port), std::string::npos) << log;
        }
    }
}

TEST(ScannerSettingsRecord, UpdateDerived)
{
    FakeSerialPorts ports({"COM1", "COM2"});
    ScannerSettings record;
    EXPECT_EQ(record.ComPortString, "COM1");
    // The result is 2 to the power of microsteps, and the last two rows show the exponent wrapping
    // at 32: 32 gives 1 again, and 33 gives 2, as 1 does.
    const std::pair<int, int> steps[] = {{0, 1}, {1, 2}, {3, 8}, {8, 256}, {32, 1}, {33, 2}};
    for (const auto& s : steps) {
        record.microsteps = s.first;
        record.UpdateDerived();
        EXPECT_EQ(record.microstepsPerStep, s.second) << s.first;
    }
    // The order matters: index 1 first changes the name from COM1 to COM2, and only then can -1
    // and 2, both outside the two-port list, show that they leave it alone.
    for (int index : {1, -1, 2}) {  // the last two leave the name as it was
        record.comPortIndex = index;
        record.UpdateDerived();
        EXPECT_EQ(record.ComPortString, "COM2") << index;
    }
}

TEST(ScannerSettingsRecord, GetComPortNumber)
{
    // No ports are listed, so the number comes from the name alone, whether or not such a port
    // exists.
    FakeSerialPorts ports({});
    // The match is case-sensitive. Some punctuation is tolerated, as in "COM3:" or "COM.6", but a
    // space or a stray letter gives -1, and so does a number too large for an int, which must not
    // wrap round to a valid-looking port.
    const std::pair<const char*, int> cases[] = {
        {"COM3", 3},    {"COM12", 12}, {"COM5", 5},    {"", -1},       {"COMx", -1},   {"COM3a", -1},
        {"COM3:", 3},   {"\\COM4", 4}, {"COM.6", 6},   {"COM+4", 4},   {"xCOM4", -1},  {"COM", -1},
        {"com3", -1},   {"COM 3", -1}, {"COM99999999999", -1},
    };
    ScannerSettings record;
    for (const auto& c : cases) {
        // Setting the name is enough; the number is worked out from it at each call, without
        // UpdateDerived.
        record.ComPortString = c.first;
        EXPECT_EQ(record.GetComPortNumber(), c.second) << c.first;
    }
}

// The dialog writes the record on the GUI thread while the scan worker re-derives the port before
// each move; both go through the record's one lock (run under ThreadSanitizer).
TEST(ScannerSettingsRecord, GuiAndWorkerShareTheRecordLock)
{
    // Both names have a known number, so anything but 3 or 4 in the worker means that it read a
    // name while it was being changed.
    FakeSerialPorts ports({"COM3", "COM4"});
    ScannerSettings record;
    // The worker takes no lock of its own; it depends on UpdateDerived and GetComPortNumber
    // locking inside.
    std::thread worker([&record] {
        for (int i = 0; i < 300; ++i) {
            record.UpdateDerived();
            const int number = record.GetComPortNumber();
            if (number != 3 && number != 4) {
                ADD_FAILURE() << "port number " << number;
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Held across both steps so that the worker cannot come between the new index and the name
        // derived from it. UpdateDerived takes the same lock again on this thread, so the mutex
        // has to be recursive.
        RecursiveMutexLock lock(record.RecordMutex());
        record.comPortIndex = i % 2;
        record.UpdateDerived();
    }
    // The worker holds a reference to the record, so it must end before the unlocked read below
    // and before the record goes.
    worker.join();
    // The last pass has i = 299, which sets index 1. The worker derives from the index but never
    // changes it, so COM4 stands however the threads interleave.
    EXPECT_EQ(record.ComPortString, "COM4");
}
