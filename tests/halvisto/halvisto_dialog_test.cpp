// Halvisto's settings dialog built for real under X: what it shows, what OK, Cancel, Escape and the
// close box do to the settings, what its validation refuses, and the next scan's use of its values.
#include <gtest/gtest.h>

#include <wx/dialog.h>

#include "halvisto_fixture.h"
#include "settings_driver.h"
#include "wx_fixture.h"

namespace {

using Step = SettingsDialogDriver::Step;

// Opens the dialog once with the given steps; returns what ShowSettingsDialog returned.
bool RunDialog(IScanner01& scanner, std::vector<Step> steps)
{
    SettingsDialogDriver driver(std::move(steps));
    const bool accepted = scanner.ShowSettingsDialog(nullptr);
    EXPECT_EQ(driver.settingsDialogs(), 1);
    return accepted;
}

// What the dialog shows when it opens (then cancelled).
FormValues Shown(IScanner01& scanner)
{
    SettingsDialogDriver driver({[](wxDialog& dialog) { Press(dialog, wxID_CANCEL); }});
    EXPECT_FALSE(scanner.ShowSettingsDialog(nullptr));
    return driver.shown();
}

FormValues Changed()
{
    FormValues values;
    values.transportDpi = "300";
    values.ccdDpi = "400";
    values.host = LoopbackAddress(8, 99);
    values.lineCount = "10";
    values.rawMode = true;
    return values;
}

TEST_F(HalvistoTest, OkWithoutChangesKeepsTheSettings)
{
    const std::string address = LoopbackAddress(8, 10);
    Create(address);
    SettingsDialogDriver driver({[](wxDialog& dialog) { Press(dialog, wxID_OK); }});
    EXPECT_TRUE(scanner->ShowSettingsDialog(nullptr));
    EXPECT_EQ(driver.shown().transportDpi, "200");
    EXPECT_EQ(driver.shown().ccdDpi, "200");
    EXPECT_EQ(driver.shown().host, address);
    EXPECT_EQ(driver.shown().lineCount, "2000");
    EXPECT_FALSE(driver.shown().rawMode);  // opens unchecked although the form checks it

    const FormValues again = Shown(*scanner);
    EXPECT_EQ(again.transportDpi, "200");
    EXPECT_EQ(again.ccdDpi, "200");
    EXPECT_EQ(again.host, address);
    EXPECT_EQ(again.lineCount, "2000");
}

// The form as a person sees it, saved to build/artifacts/halvisto_dialog.png; its labels in place.
TEST_F(HalvistoTest, FormAsShown)
{
    Create(LoopbackAddress(8, 15));
    const std::string path = ArtifactPath("halvisto_dialog.png");
    std::vector<std::string> labels;
    SettingsDialogDriver driver({[&](wxDialog& dialog) {
        Settle(300);
        EXPECT_TRUE(SaveScreenshot(&dialog, path));
        EXPECT_EQ(dialog.GetTitle(), "generic scanner settings");
        EXPECT_EQ(dialog.GetSize(), wxSize(408, 332));
        for (const char* label : {"transport resolution (dpi):", "CCD resolution (dpi):", "logical camera",
                                  "# of lines to scan", "switch camera to RAW mode first", "capture", "source"})
            EXPECT_NE(dialog.FindWindowByLabel(label, &dialog), nullptr) << label;
        Press(dialog, wxID_CANCEL);
    }});
    EXPECT_FALSE(scanner->ShowSettingsDialog(nullptr));
}

struct DismissCase {
    const char* name;
    void (*dismiss)(wxDialog&);
};

class HalvistoDismiss : public HalvistoTest, public ::testing::WithParamInterface<DismissCase> {};

TEST_P(HalvistoDismiss, ChangesNothing)
{
    const std::string address = LoopbackAddress(8, 11);
    Create(address);
    const bool accepted = RunDialog(*scanner, {[](wxDialog& dialog) {
                                                   WriteForm(dialog, Changed());
                                                   GetParam().dismiss(dialog);
                                               }});
    EXPECT_FALSE(accepted);
    const FormValues after = Shown(*scanner);
    EXPECT_EQ(after.transportDpi, "200");
    EXPECT_EQ(after.ccdDpi, "200");
    EXPECT_EQ(after.host, address);
    EXPECT_EQ(after.lineCount, "2000");
}

const DismissCase kDismissals[] = {
    {"Cancel", [](wxDialog& dialog) { Press(dialog, wxID_CANCEL); }},
    {"Escape", PressEscape},
    {"CloseBox", CloseWindow},
};

INSTANTIATE_TEST_SUITE_P(By, HalvistoDismiss, ::testing::ValuesIn(kDismissals),
                         [](const ::testing::TestParamInfo<DismissCase>& info) { return info.param.name; });

// Values that OK must refuse with a message box, keeping the dialog open and the settings unchanged.
struct RefusedCase {
    const char* name;
    int field;  // 0 transport dpi, 1 CCD dpi, 2 host, 3 line count
    const char* text;
};

void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

class HalvistoRefused : public HalvistoTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(HalvistoRefused, OkShowsAMessageAndKeepsTheDialogOpen)
{
    const std::string address = LoopbackAddress(8, 12);
    Create(address);
    bool stillOpenAfterOk = false;
    SettingsDialogDriver driver({
        [](wxDialog& dialog) {
            FormValues values = ReadForm(dialog);
            std::string* fields[] = {&values.transportDpi, &values.ccdDpi, &values.host, &values.lineCount};
            *fields[GetParam().field] = GetParam().text;
            WriteForm(dialog, values);
            Press(dialog, wxID_OK);
        },
        [&](wxDialog&) { stillOpenAfterOk = true; },
        [](wxDialog& dialog) { Press(dialog, wxID_CANCEL); },
    });
    EXPECT_FALSE(scanner->ShowSettingsDialog(nullptr));
    EXPECT_TRUE(stillOpenAfterOk);
    EXPECT_GE(driver.messageBoxes(), 1);

    const FormValues after = Shown(*scanner);
    EXPECT_EQ(after.transportDpi, "200");
    EXPECT_EQ(after.ccdDpi, "200");
    EXPECT_EQ(after.host, address);
    EXPECT_EQ(after.lineCount, "2000");
}

const RefusedCase kRefused[] = {
    {"NonAsciiHost", 2, "kamera-\xc3\xbc"},
    {"LetterLineCount", 3, "abc"},
    {"TrailingLetters", 3, "12abc"},
    {"NegativeLineCount", 3, "-1"},
    {"LineCountBeyondTheImageSize", 3, "98113"},
    {"EmptyLineCount", 3, ""},
    {"ZeroTransportDpi", 0, "0"},
    {"LetterCcdDpi", 1, "abc"},
    {"LineCountBeyondTheImageSizeWithABlank", 3, "98113 "},
};

INSTANTIATE_TEST_SUITE_P(Values, HalvistoRefused, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// Numbers with blanks around them are those numbers: OK takes them (the check and the transfer read the
// same text), also after the field has lost the focus and tidied its text.
struct BlanksCase {
    const char* name;
    int field;  // 0 transport dpi, 1 CCD dpi, 3 line count
    const char* text;
    bool loseFocus;
    const char* expected;
};

void PrintTo(const BlanksCase& c, std::ostream* out)
{
    *out << c.name;
}

class HalvistoBlanks : public HalvistoTest, public ::testing::WithParamInterface<BlanksCase> {};

TEST_P(HalvistoBlanks, OkTakesTheNumber)
{
    const BlanksCase& c = GetParam();
    Create(LoopbackAddress(8, 16));
    SettingsDialogDriver driver({[&c](wxDialog& dialog) {
        FormValues values = ReadForm(dialog);
        std::string* fields[] = {&values.transportDpi, &values.ccdDpi, &values.host, &values.lineCount};
        *fields[c.field] = c.text;
        WriteForm(dialog, values);
        if (c.loseFocus)
            LoseFocus(dialog, c.field);
        Press(dialog, wxID_OK);
    }});
    EXPECT_TRUE(scanner->ShowSettingsDialog(nullptr));
    EXPECT_EQ(driver.messageBoxes(), 0);
    const FormValues after = Shown(*scanner);
    const std::string* fields[] = {&after.transportDpi, &after.ccdDpi, &after.host, &after.lineCount};
    EXPECT_EQ(*fields[c.field], c.expected);
}

const BlanksCase kBlanks[] = {
    {"LineCountWithTrailingBlanks", 3, "500  ", false, "500"},
    {"TransportDpiWithATrailingBlank", 0, "300 ", false, "300"},
    {"CcdDpiWithBlanksAround", 1, " 400\t", false, "400"},
    {"LineCountWithBlanksAfterLosingTheFocus", 3, " 500 ", true, "500"},
};

INSTANTIATE_TEST_SUITE_P(Values, HalvistoBlanks, ::testing::ValuesIn(kBlanks),
                         [](const ::testing::TestParamInfo<BlanksCase>& info) { return info.param.name; });

TEST_F(HalvistoTest, LargestLineCountIsAccepted)
{
    Create(LoopbackAddress(8, 13));
    ApplySettings(*scanner, LoopbackAddress(8, 13), 98112);
    EXPECT_EQ(Shown(*scanner).lineCount, "98112");
}

// The host text reaches the form as UTF-8, not through the C locale, which would lose it.
TEST_F(HalvistoTest, NonAsciiHostIsShownAsItIs)
{
    Create("kamera-\xc3\xbc.local");
    EXPECT_EQ(Shown(*scanner).host, "kamera-\xc3\xbc.local");
}

TEST_F(HalvistoTest, FiveHundredLinesThenAScanReadsExactlyThoseLines)
{
    const std::string address = LoopbackAddress(8, 14);
    CameraSim sim(address, kHalvistoPort, "more", {"--bytes", std::to_string(500 * kLineBytes)});
    Create(LoopbackAddress(8, 98));  // the dialog names the address that serves
    ApplySettings(*scanner, address, 500);
    scanner->StartScan();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(scanner->GetState(), ScannerReady);
    const raster_descriptor_t d = scanner->GetRasterDescriptor();
    EXPECT_EQ(d.height, 500);
    EXPECT_EQ(FirstPayloadMismatch(d.data, 500 * kLineBytes), 500 * kLineBytes);
    EXPECT_TRUE(sim.Reported("accepted 1"));
}

}  // namespace
