// Settings that no settings dialog gives, or that the stage controller cannot take, for both stage
// plug-ins: Open refuses them with the file, the key, the value and the range before any text reaches
// the stage; values at the ends of the ranges open as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stage_plugin.h"

namespace {

// Runs Open of each stage plug-in against settings files that each differ from a valid base in a
// few keys, and compares the whole error text. Three tables drive one rig: values outside their
// own range, values in range whose step count does not fit 32 bits, and values that must open. One
// lambda writes the file and another opens and checks the refusal. The refusal tables must run
// before the accepted one, because they expect a scanner still in ScannerCreated and a motor that
// has received no line at all since the rig was made.
struct Refusal {
    Settings changes;
    const char* key;
    const char* value;     // as the message shows it
    const char* expected;  // what the value is not
};

// Builds the tail of the message for a value that is in range but overflows once converted to
// steps. Both numbers are passed as text worked out by hand, so the test does not repeat the
// conversion it checks.
std::string StepRefusal(const char* steps, const char* perMillimetre)
{
    return std::string("a value the controller can take: it gives ") + steps + " steps (" + perMillimetre +
           " a mm), beyond -2147483648 to 2147483647";
}

class StageScannerSettingsRange : public ::testing::TestWithParam<const StagePlugin*> {};

TEST_P(StageScannerSettingsRange, OpenRefusesValuesBeyondTheirRangeBeforeAnyStageText)
{
    // The value column holds the number as printed back, so 1e6 in the file is expected as
    // 1000000. The nan and inf rows need a check that fails for values that compare with nothing.
    // Rows with motorpresent 0 show that the ranges hold without a stage too. The row with both
    // 1e300 lines and 1e-300 motion expects vmotion to be named, which fixes which key is reported
    // first.
    const std::vector<Refusal> refusals = {
        {{{"threadpitch", "0.09"}}, "threadpitch", "0.09", "within 0.1 to 500"},
        {{{"threadpitch", "500.5"}}, "threadpitch", "500.5", "within 0.1 to 500"},
        {{{"degstep", "0.4"}}, "degstep", "0.4", "within 0.5 to 5"},
        {{{"degstep", "5.5"}}, "degstep", "5.5", "within 0.5 to 5"},
        {{{"maxdist", "0"}}, "maxdist", "0", "within 1 to 5000"},
        {{{"maxdist", "5000.1"}}, "maxdist", "5000.1", "within 1 to 5000"},
        {{{"startpos", "-5000.1"}}, "startpos", "-5000.1", "within -5000 to 5000"},
        {{{"startpos", "5001"}}, "startpos", "5001", "within -5000 to 5000"},
        {{{"stoppos", "-5001"}}, "stoppos", "-5001", "within -5000 to 5000"},
        {{{"stoppos", "30000"}}, "stoppos", "30000", "within -5000 to 5000"},
        {{{"placepos", "-5001"}}, "placepos", "-5001", "within -5000 to 5000"},
        {{{"placepos", "2147483647"}}, "placepos", "2147483647", "within -5000 to 5000"},
        {{{"accel", "0.5"}}, "accel", "0.5", "within 1 to 500000"},
        {{{"accel", "500001"}}, "accel", "500001", "within 1 to 500000"},
        {{{"deccel", "0"}}, "deccel", "0", "within 1 to 500000"},
        {{{"deccel", "1e6"}}, "deccel", "1000000", "within 1 to 500000"},
        {{{"vinitial", "0"}}, "vinitial", "0", "within 1 to 10000"},
        {{{"vinitial", "10001"}}, "vinitial", "10001", "within 1 to 10000"},
        {{{"vmotion", "0"}}, "vmotion", "0", "within 1 to 10000"},
        {{{"vmotion", "-5"}}, "vmotion", "-5", "within 1 to 10000"},
        {{{"vmotion", "nan"}, {"motorpresent", "0"}}, "vmotion", "nan", "within 1 to 10000"},
        {{{"vmotion", "inf"}, {"motorpresent", "0"}}, "vmotion", "inf", "within 1 to 10000"},
        {{{"vmotion", "10001"}}, "vmotion", "10001", "within 1 to 10000"},
        {{{"runcurrent", "0"}}, "runcurrent", "0", "within 1 to 100"},
        {{{"runcurrent", "2147483647"}}, "runcurrent", "2147483647", "within 1 to 100"},
        {{{"holdcurrent", "0.9"}}, "holdcurrent", "0.9", "within 1 to 100"},
        {{{"holdcurrent", "101"}}, "holdcurrent", "101", "within 1 to 100"},
        {{{"linespersec", "0"}}, "linespersec", "0", "within 1 to 100000"},
        {{{"linespersec", "-1"}}, "linespersec", "-1", "within 1 to 100000"},
        {{{"linespersec", "nan"}}, "linespersec", "nan", "within 1 to 100000"},
        {{{"linespersec", "inf"}}, "linespersec", "inf", "within 1 to 100000"},
        {{{"linespersec", "1e300"}, {"vmotion", "1e-300"}, {"motorpresent", "0"}}, "vmotion", "1e-300",
         "within 1 to 10000"},
        {{{"linespersec", "2147483647"}}, "linespersec", "2147483647", "within 1 to 100000"},
        {{{"ccdresolution", "0"}}, "ccdresolution", "0", "within 1 to 100000"},
        {{{"ccdresolution", "100001"}}, "ccdresolution", "100001", "within 1 to 100000"},
        {{{"microsteps", "-1"}}, "microsteps", "-1", "within 0 to 8"},
        {{{"microsteps", "9"}}, "microsteps", "9", "within 0 to 8"},
    };
    // Values inside their ranges whose step counts are not: 5120 microsteps a mm at the rigs' scale for
    // the largest acceleration, 1,843,200 a mm at the finest pitch and step angle.
    const struct {
        // The scale comes from pitch and step angle: 360 / 0.5 is 720 steps a turn, 7,200 a mm at
        // a 0.1 mm pitch, and 1,843,200 with 256 microsteps a step. A vmotion of 10000 then gives
        // 18,432,000,000. For the negative placepos the text expected is one step nearer zero than
        // the exact product -9,216,000,000.
        Settings changes;
        const char* key;
        const char* value;
        const char* steps;
        const char* perMillimetre;
    } beyondTheController[] = {
        {{{"accel", "500000"}}, "accel", "500000", "2560000000", "5120"},
        {{{"threadpitch", "0.1"}, {"degstep", "0.5"}, {"vmotion", "10000"}}, "vmotion", "10000", "18432000000",
         "1843200"},
        {{{"threadpitch", "0.1"}, {"degstep", "0.5"}, {"stoppos", "5000"}}, "stoppos", "5000", "9216000000",
         "1843200"},
        {{{"threadpitch", "0.1"}, {"degstep", "0.5"}, {"placepos", "-5000"}}, "placepos", "-5000", "-9215999999",
         "1843200"},
    };
    // At the ends of the ranges, with steps the controller takes; without a stage no step is counted.
    const std::vector<Settings> accepted = {
        {{"threadpitch", "500"}, {"degstep", "5"}, {"maxdist", "5000"}, {"startpos", "-5000"}, {"stoppos", "5000"},
         {"placepos", "5000"}, {"accel", "500000"}, {"deccel", "1"}, {"vinitial", "10000"}, {"vmotion", "10000"},
         {"runcurrent", "100"}, {"holdcurrent", "1"}, {"linespersec", "100000"}, {"ccdresolution", "1"},
         {"microsteps", "0"}},
        {{"threadpitch", "0.1"}, {"degstep", "0.5"}, {"stoppos", "5000"}, {"motorpresent", "0"}},
    };

    const StagePlugin& scanner = *GetParam();
    const std::unique_ptr<StageRig> rig = scanner.MakeRig();
    // The simulated motor has to be running before the first Open, so that an empty list of lines
    // means nothing was sent, not that nobody listened.
    rig->StartMotor();
    // Every ranged key is written each time: the store keeps a key that the next file leaves out.
    Settings base = scanner.DefaultSettings();
    // insert leaves keys that the plug-in's defaults already have untouched and adds only the
    // absent ones.
    base.insert({{"maxdist", "500"}, {"accel", "10"}, {"deccel", "10"}, {"vinitial", "15"}, {"runcurrent", "75"},
                 {"holdcurrent", "25"}});
    const auto write = [&](const Settings& changes) {
        // Each row starts from a fresh copy of the base, so one row's bad value cannot leak into
        // the next.
        Settings settings = base;
        for (const auto& change : changes)
            settings[change.first] = change.second;
        rig->WriteSettings(settings);
        return ChangesName(changes);
    };
    // Expects Open to throw and compares the complete message, so a change in wording, file name
    // or number format fails here as well as a missing check.
    const auto expectRefused = [&](const std::string& name, const std::string& key, const std::string& value,
                                   const std::string& expected) {
        SCOPED_TRACE(name);
        // Stays in place when Open does not throw, so the comparison below fails and shows that
        // the scanner opened.
        std::string message = "(opened)";
        try {
            rig->scanner().Open();
        } catch (const IScannerBase::Exception& error) {
            message = error.what();
        }
        EXPECT_EQ(message, "settings file " + rig->SettingsFile() + ": \"" + key + "\" is \"" + value + "\", not " +
                               expected);
        EXPECT_EQ(rig->scanner().GetState(), ScannerCreated);
        // Lines holds everything received since the motor started, so this also covers the rows
        // before this one.
        EXPECT_EQ(rig->motor().Lines(), std::vector<std::string>()) << "nothing may reach the stage";
    };
    // The settings file is written while the arguments are evaluated, which puts it before the
    // Open inside expectRefused.
    for (const Refusal& refusal : refusals)
        expectRefused(write(refusal.changes), refusal.key, refusal.value, refusal.expected);
    for (const auto& row : beyondTheController)
        expectRefused(write(row.changes), row.key, row.value, StepRefusal(row.steps, row.perMillimetre));
    for (const Settings& changes : accepted) {
        SCOPED_TRACE(write(changes));
        // The accepted row before this one may have sent lines, so only growth during this Open
        // counts.
        const std::size_t before = rig->motor().Lines().size();
        // There is no Close between the rows: the second Open runs on a scanner that is already
        // ScannerReady and must read the new file.
        ASSERT_NO_THROW(rig->scanner().Open());
        EXPECT_EQ(rig->scanner().GetState(), ScannerReady);
        const std::vector<std::string> lines = rig->motor().Lines();
        // Tests only that the row names the key, not its value; a row that set motorpresent to 1
        // would be taken for one without a stage.
        if (changes.count("motorpresent"))
            EXPECT_EQ(lines.size(), before) << "no stage, no text";
        else
            EXPECT_GT(lines.size(), before) << "the stage is configured";
    }
}

INSTANTIATE_OVER_STAGE_SCANNERS(StageScannerSettingsRange);

}  // namespace
