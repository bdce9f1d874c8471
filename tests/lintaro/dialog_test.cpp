// Lintaro's camera-link dialog built for real under X through the loaded plug-in: what it shows on
// opening, what its buttons do, how it ends, and that nothing of it is kept.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/propgrid/propgrid.h>
#include <wx/radiobox.h>
#include <wx/scrolwin.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <iterator>

#include "lintaro_fixture.h"
#include "test_paths.h"
#include "wx_fixture.h"

namespace {

wxNotebook& Notebook(wxDialog& dialog)
{
    wxNotebook* notebook = FindFirst<wxNotebook>(&dialog);
    EXPECT_NE(notebook, nullptr);
    return *notebook;
}

wxPropertyGrid& Grid(wxDialog& dialog)
{
    return *FindFirst<wxPropertyGrid>(&dialog);
}

// How many properties lie wholly inside the grid's visible area.
int VisibleProperties(wxPropertyGrid& grid)
{
    const wxRect visible(wxPoint(0, 0), grid.GetClientSize());
    int count = 0;
    for (wxPropertyGridIterator it = grid.GetIterator(); !it.AtEnd(); ++it)
        count += visible.Contains(grid.GetPropertyRect(*it, *it));
    return count;
}

// Labels of the stage form's four boxes and of their controls, all on the motion page.
const char* const kMotionPageLabels[] = {
    "capture", "table", "positions (mm)", "motion",
    "camera is configured to emit", "lines per second", "enter CCD resolution (dpi):",
    "transport resolution computed from above data (dpi):", "()", "update", "motor controller present",
    "soft sync", "thread pitch (mm/rotation)", "motor degrees/full step", "maximum travel distance (mm)",
    "Homing motion", "home/zero now", "STOP", "start", "stop", "place target", "go to",
    "acceleration (mm/s\u00C2\u00B2)", "decceleration (mm/s\u00C2\u00B2)", "V initial (mm/s)",
    "V motion (mm/s)", "run current (%)", "hold current (%)", "microsteps/step", "controller COM port",
};

struct PropertyCase {
    const char* key;  // label, or name where byName
    bool byName;
    const char* className;
    wxVariant value;
};

TEST(LintaroDialog, OpensAsTheFormDescribes)
{
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, "host window");
    host->Show();
    const PropertyCase properties[] = {
        {"IntProperty", false, "wxIntProperty", wxVariant(12345678L)},
        {"FloatProperty", false, "wxFloatProperty", wxVariant(12345.678)},
        {"BoolProperty", false, "wxBoolProperty", wxVariant(false)},
        {"LongStringProperty", false, "wxLongStringProperty",
         wxVariant("This is much longer string than the first one. Edit it by clicking the button.")},
        {"DirProperty", false, "wxDirProperty", wxVariant(wxGetUserHome(wxEmptyString))},
        {"NameOfArrayStringProp", true, "wxArrayStringProperty", wxVariant(wxArrayString())},
        {"FileProperty", false, "wxFileProperty", wxVariant(wxString())},
    };
    bool shown = false;
    WithDialog([&](wxDialog& dialog) {
        shown = true;
        Settle(200);
        EXPECT_EQ(dialog.GetTitle(), "");
        EXPECT_EQ(dialog.GetParent(), nullptr);
        EXPECT_EQ(dialog.GetSize(), wxSize(578, 643));
        EXPECT_TRUE(dialog.HasFlag(wxCAPTION) && dialog.HasFlag(wxCLOSE_BOX));
        EXPECT_FALSE(dialog.HasFlag(wxRESIZE_BORDER));

        wxNotebook& notebook = Notebook(dialog);
        ASSERT_EQ(notebook.GetPageCount(), 2u);
        EXPECT_EQ(notebook.GetPageText(0), "motion control");
        EXPECT_EQ(notebook.GetPageText(1), "camera link");
        EXPECT_EQ(notebook.GetSelection(), 1);
        wxWindow* motion = notebook.GetPage(0);
        wxWindow* cameraLink = notebook.GetPage(1);

        // The motion page: the stage form's boxes in their start-up state, without the radio box;
        // every control there can be used.
        for (const char* label : kMotionPageLabels) {
            wxWindow* window = wxWindow::FindWindowByLabel(wxString::FromUTF8(label), motion);
            ASSERT_NE(window, nullptr) << label;
            EXPECT_EQ(window->GetParent(), motion) << label;
        }
        for (wxWindow* control : Descendants(motion))
            EXPECT_TRUE(control->IsEnabled()) << control->GetLabel();
        EXPECT_EQ(FindAll<wxStaticBox>(motion).size(), 4u);
        EXPECT_EQ(FindAll<wxButton>(motion).size(), 6u);
        EXPECT_EQ(FindFirst<wxRadioBox>(&dialog), nullptr);
        EXPECT_EQ(wxWindow::FindWindowByLabel("scan mode", &dialog), nullptr);
        const std::vector<wxTextCtrl*> fields = FindAll<wxTextCtrl>(motion);
        EXPECT_EQ(fields.size(), 14u);
        for (wxTextCtrl* field : fields)
            EXPECT_EQ(field->GetValue(), "");
        const std::vector<wxCheckBox*> checks = FindAll<wxCheckBox>(motion);
        EXPECT_EQ(checks.size(), 2u);
        for (wxCheckBox* check : checks)
            EXPECT_FALSE(check->GetValue());
        const std::vector<wxChoice*> choices = FindAll<wxChoice>(motion);
        ASSERT_EQ(choices.size(), 3u);
        EXPECT_EQ(choices[0]->GetStringSelection(), "Off");
        EXPECT_EQ(choices[1]->GetStringSelection(), "256");
        EXPECT_EQ(choices[2]->GetCount(), 0u);

        // The camera-link page and the OK/Cancel row below the notebook.
        wxWindow* driverLabel = wxWindow::FindWindowByLabel("driver", cameraLink);
        ASSERT_NE(driverLabel, nullptr);
        EXPECT_EQ(driverLabel->GetParent(), cameraLink);
        wxChoice* driver = FindFirst<wxChoice>(cameraLink);
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->GetStrings(),
                  wxArrayString(4, std::vector<wxString>{"MatrixVision", "Matrox", "SiliconSoftware",
                                                        "National Instruments"}.data()));
        EXPECT_EQ(driver->GetStringSelection(), "MatrixVision");
        EXPECT_NE(wxWindow::FindWindowByLabel("properties", cameraLink), nullptr);
        EXPECT_EQ(dialog.FindWindow(wxID_OK)->GetParent(), &dialog);
        EXPECT_EQ(dialog.FindWindow(wxID_CANCEL)->GetParent(), &dialog);

        // The seven properties, each found as the form names it, and all of them in view.
        wxPropertyGrid& grid = Grid(dialog);
        EXPECT_EQ(grid.GetParent(), cameraLink);
        // Listed by their labels in alphabetical order.
        std::vector<wxString> labels;
        for (wxPropertyGridIterator it = grid.GetIterator(); !it.AtEnd(); ++it)
            labels.push_back((*it)->GetLabel());
        EXPECT_EQ(labels.size(), 7u);
        EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end(),
                                   [](const wxString& a, const wxString& b) { return a.CmpNoCase(b) < 0; }))
            << wxJoin(wxArrayString(labels.size(), labels.data()), '|');
        for (const PropertyCase& c : properties) {
            wxPGProperty* property = c.byName ? grid.GetPropertyByName(c.key) : grid.GetPropertyByLabel(c.key);
            ASSERT_NE(property, nullptr) << c.key;
            EXPECT_STREQ(property->GetClassInfo()->GetClassName(), wxString(c.className).wc_str()) << c.key;
            EXPECT_TRUE(property->GetValue() == c.value)
                << c.key << ": " << property->GetValue().GetType() << " " << property->GetValueAsString();
        }
        EXPECT_EQ(grid.GetPropertyByName("Label of ArrayStringProperty"), nullptr);
        EXPECT_EQ(grid.GetPropertyByName("NameOfArrayStringProp")->GetLabel(), "Label of ArrayStringProperty");
        EXPECT_EQ(grid.GetPropertyByLabel("FileProperty")->GetAttribute("Wildcard").GetString(),
                  "All files (*.*)|*.*");
        // The toolkit sizes the window after it is mapped, which a loaded machine may delay.
        for (int i = 0; i < 60 && VisibleProperties(grid) < 7; ++i)
            Settle(50);
        EXPECT_EQ(VisibleProperties(grid), 7);

        dialog.EndModal(wxID_OK);
    });
    EXPECT_TRUE(LintaroScanner().ShowSettingsDialog(host));
    EXPECT_TRUE(shown);
    host->Destroy();
}

std::string Describe(const wxRect& r)
{
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") " + std::to_string(r.width) + " x " +
           std::to_string(r.height);
}

// The motion page needs more room than the dialog's fixed size leaves it on GTK. Every control of the
// page can still be brought into view: the page scrolls, and scrolled to a control, the page shows it
// whole inside the dialog.
TEST(LintaroDialog, EveryControlOfTheMotionPageCanBeBroughtIntoView)
{
    bool shown = false;
    WithDialog([&](wxDialog& dialog) {
        shown = true;
        wxNotebook& notebook = Notebook(dialog);
        notebook.SetSelection(0);
        wxWindow* page = notebook.GetPage(0);
        // The toolkit sizes the window after it is mapped, which a loaded machine may delay.
        for (int i = 0; i < 60 && page->GetClientSize().y < 100; ++i)
            Settle(50);
        Settle(100);
        const wxRect pageArea(page->ClientToScreen(wxPoint(0, 0)), page->GetClientSize());
        const wxRect dialogArea(dialog.ClientToScreen(wxPoint(0, 0)), dialog.GetClientSize());
        EXPECT_TRUE(dialogArea.Contains(pageArea)) << Describe(pageArea) << " in " << Describe(dialogArea);
        // Without a scrolled page, what lies outside the page's area cannot be reached at all.
        wxScrolledWindow* scrolled = dynamic_cast<wxScrolledWindow*>(page);
        int controls = 0;
        for (wxWindow* control : Descendants(page)) {
            // The static boxes only frame their controls (and are wider than the page).
            if (dynamic_cast<wxStaticBox*>(control))
                continue;
            ++controls;
            if (scrolled) {
                int unitX = 0;
                int unitY = 0;
                scrolled->GetScrollPixelsPerUnit(&unitX, &unitY);
                const wxPoint at = scrolled->CalcUnscrolledPosition(control->GetPosition());
                scrolled->Scroll(unitX > 0 ? at.x / unitX : -1, unitY > 0 ? at.y / unitY : -1);
            }
            const wxRect rect = control->GetScreenRect();
            EXPECT_TRUE(pageArea.Contains(rect))
                << control->GetClassInfo()->GetClassName() << " \"" << control->GetLabel() << "\" at " << Describe(rect)
                << ", the page shows " << Describe(pageArea);
        }
        // All of the page's labelled controls were looked at, and their fields beside them.
        EXPECT_GT(controls, static_cast<int>(std::size(kMotionPageLabels)));
        dialog.EndModal(wxID_CANCEL);
    });
    EXPECT_TRUE(LintaroScanner().ShowSettingsDialog(nullptr));
    EXPECT_TRUE(shown);
}

// Each page as a person sees it, saved to build/artifacts/ for a look after the run; each page is
// brought to the front in a dialog of its own.
TEST(LintaroDialog, PagesAsShown)
{
    const struct {
        int page;
        const char* file;
    } pages[] = {{0, "lintaro_motion_control.png"}, {1, "lintaro_camera_link.png"}};
    for (const auto& page : pages) {
        WithDialog([&](wxDialog& dialog) {
            Notebook(dialog).SetSelection(page.page);
            Settle(300);
            EXPECT_TRUE(SaveScreenshot(&dialog, ArtifactPath(page.file))) << page.file;
            dialog.EndModal(wxID_CANCEL);
        });
        EXPECT_TRUE(LintaroScanner().ShowSettingsDialog(nullptr));
    }
}

TEST(LintaroDialog, StageButtonsLeaveTheDialogOpenAndChangeNothing)
{
    ReturnCodeRecorder recorder;
    WithDialog([](wxDialog& dialog) {
        wxWindow* motion = Notebook(dialog).GetPage(0);
        for (wxTextCtrl* field : FindAll<wxTextCtrl>(motion))
            field->ChangeValue("12.5");
        FindAll<wxCheckBox>(motion)[0]->SetValue(true);
        Notebook(dialog).SetSelection(0);
        const std::vector<std::string> before = FormContents(dialog);
        const std::vector<wxButton*> buttons = FindAll<wxButton>(motion);
        ASSERT_EQ(buttons.size(), 6u);
        for (wxButton* button : buttons) {
            Click(button);
            Settle(20);
            EXPECT_TRUE(dialog.IsModal()) << button->GetLabel();
            EXPECT_EQ(FormContents(dialog), before) << button->GetLabel();
        }
        Click(dialog.FindWindow(wxID_OK));
    });
    EXPECT_TRUE(LintaroScanner().ShowSettingsDialog(nullptr));
    EXPECT_EQ(recorder.codes(), std::vector<int>{wxID_OK});
}

struct EndCase {
    const char* name;
    void (*end)(wxDialog&);
    int code;
};

void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.name;
}

class LintaroDialogEnd : public ::testing::TestWithParam<EndCase> {};

// However the dialog ends, the operation reports true; the dialog's own result tells them apart.
TEST_P(LintaroDialogEnd, EndsWithItsCodeAndTheOperationReportsTrue)
{
    ReturnCodeRecorder recorder;
    WithDialog([](wxDialog& dialog) { GetParam().end(dialog); });
    EXPECT_TRUE(LintaroScanner().ShowSettingsDialog(nullptr));
    EXPECT_EQ(recorder.codes(), std::vector<int>{GetParam().code});
}

const EndCase kEnds[] = {
    {"Ok", [](wxDialog& dialog) { Click(dialog.FindWindow(wxID_OK)); }, wxID_OK},
    {"Cancel", [](wxDialog& dialog) { Click(dialog.FindWindow(wxID_CANCEL)); }, wxID_CANCEL},
    {"Escape",
     [](wxDialog& dialog) {
         wxKeyEvent event(wxEVT_CHAR_HOOK);
         event.m_keyCode = WXK_ESCAPE;
         event.SetEventObject(&dialog);
         dialog.ProcessWindowEvent(event);
     },
     wxID_CANCEL},
    {"CloseBox", [](wxDialog& dialog) { dialog.Close(); }, wxID_CANCEL},
};

INSTANTIATE_TEST_SUITE_P(By, LintaroDialogEnd, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST(LintaroDialog, NothingEnteredIsKeptForTheNextDialog)
{
    std::vector<std::string> initial;
    WithDialog([&](wxDialog& dialog) {
        initial = FormContents(dialog);
        wxWindow* motion = Notebook(dialog).GetPage(0);
        for (wxTextCtrl* field : FindAll<wxTextCtrl>(motion))
            field->ChangeValue("7");
        for (wxCheckBox* check : FindAll<wxCheckBox>(motion))
            check->SetValue(true);
        for (wxChoice* choice : FindAll<wxChoice>(&dialog))
            if (choice->GetCount() > 1)
                choice->SetSelection(1);
        wxPropertyGrid& grid = Grid(dialog);
        grid.SetPropertyValue("IntProperty", 5);
        grid.SetPropertyValue("FileProperty", "/tmp/chosen.txt");
        Notebook(dialog).SetSelection(0);
        EXPECT_NE(FormContents(dialog), initial);
        Click(dialog.FindWindow(wxID_OK));
    });
    EXPECT_TRUE(LintaroScanner().ShowSettingsDialog(nullptr));

    std::vector<std::string> again;
    WithDialog([&](wxDialog& dialog) {
        again = FormContents(dialog);
        Click(dialog.FindWindow(wxID_CANCEL));
    });
    EXPECT_TRUE(LintaroScanner().ShowSettingsDialog(nullptr));
    EXPECT_FALSE(initial.empty());
    EXPECT_EQ(again, initial);
}

}  // namespace
