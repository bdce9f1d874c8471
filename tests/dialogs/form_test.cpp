// The generated settings form built for real, as the user meets it: every control with its label in
// Tab order and inside the window, the start-up state, the fixed size and the routing of the buttons to
// the handler slots.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobox.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "GuiDialog.h"
#include "wx_fixture.h"

namespace {

// Exposes the form's controls and records which handler slot each event reached.
class FormProbe : public GuiDialog {
public:
    // A size of -1 by -1 leaves the choice to the toolkit; other sizes let a test ask for
    // something the form should not grant.
    explicit FormProbe(const wxSize& size = wxSize(-1, -1))
        : GuiDialog(nullptr, "generic scanner settings", wxDefaultPosition, size)
    {
    }
    // The form is itself a StageSettingsControls, so this reference reaches the live controls and
    // not a copy. The radio box, OK and Cancel have accessors of their own below.
    StageSettingsControls& controls() { return *this; }
    wxRadioBox* scanModeRadio() { return m_scanModeRadio; }
    wxButton* okButton() { return m_okButton; }
    wxButton* cancelButton() { return m_cancelButton; }
    std::vector<std::string> calls;
    // False lets a recorded button event travel on to the form's parents in the event chain; true
    // makes the slot swallow it.
    bool overrideHandlers = false;

protected:
    // The name is stored before the event is passed on, so a call counts in both modes. The cast
    // holds because the callers below all hand over a wxCommandEvent; whichever slot was reached,
    // the base call is OnUpdate.
    void Record(const char* name, wxEvent& event)
    {
        calls.push_back(name);
        if (!overrideHandlers)
            GuiDialog::OnUpdate(static_cast<wxCommandEvent&>(event));  // the default: Skip()
    }
    // This slot does not use Record, since a wxCloseEvent is no wxCommandEvent and the cast there
    // would be invalid. The veto keeps the form alive after Close(), leaving its deletion to the
    // test's unique_ptr.
    void OnClose(wxCloseEvent& event) override
    {
        calls.push_back("OnClose");
        event.Veto();
    }
    void OnUpdate(wxCommandEvent& event) override { Record("OnUpdate", event); }
    void OnHome(wxCommandEvent& event) override { Record("OnHome", event); }
    void OnStop(wxCommandEvent& event) override { Record("OnStop", event); }
    void OnGoToStartPos(wxCommandEvent& event) override { Record("OnGoToStartPos", event); }
    void OnGoToStopPos(wxCommandEvent& event) override { Record("OnGoToStopPos", event); }
    void OnGoToPlacePos(wxCommandEvent& event) override { Record("OnGoToPlacePos", event); }
};

// One expected control: its wxWidgets class name and its text, compared at the same index as the
// control found on the form.
struct ChildRow {
    const char* className;
    const wchar_t* label;  // a text field's contents
};

// Every control the user sees on the form (the empty spacer texts left out), in creation order, which
// is the order Tab walks through them; OK and Cancel follow.
const ChildRow kChildren[] = {
    {"wxStaticBox", L"capture"},
    {"wxStaticText", L"camera is configured to emit"},
    {"wxTextCtrl", L""},
    {"wxStaticText", L"lines per second"},
    {"wxStaticText", L"enter CCD resolution (dpi):"},
    {"wxTextCtrl", L""},
    {"wxStaticText", L"transport resolution computed from above data (dpi):"},
    {"wxStaticText", L"()"},
    {"wxButton", L"update"},
    {"wxCheckBox", L"motor controller present"},
    {"wxCheckBox", L"soft sync"},
    {"wxStaticBox", L"table"},
    {"wxStaticText", L"thread pitch (mm/rotation)"},
    {"wxTextCtrl", L""},
    {"wxStaticText", L"motor degrees/full step"},
    {"wxTextCtrl", L""},
    {"wxStaticText", L"maximum travel distance (mm)"},
    {"wxTextCtrl", L""},
    {"wxStaticText", L"Homing motion"},
    {"wxChoice", L""},
    {"wxButton", L"home/zero now"},
    {"wxButton", L"STOP"},
    {"wxStaticBox", L"positions (mm)"},
    {"wxStaticText", L"start"},
    {"wxTextCtrl", L""},
    {"wxStaticText", L"stop"},
    {"wxTextCtrl", L""},
    {"wxStaticText", L"place target"},
    {"wxTextCtrl", L""},
    {"wxButton", L"go to"},
    {"wxButton", L"go to"},
    {"wxButton", L"go to"},
    {"wxStaticBox", L"motion"},
    {"wxStaticText", L"acceleration (mm/s\u00C2\u00B2)"},
    {"wxTextCtrl", L""},
    {"wxStaticText", L"decceleration (mm/s\u00C2\u00B2)"},
    {"wxTextCtrl", L""},
    {"wxStaticText", L"V initial (mm/s)"},
    {"wxTextCtrl", L""},
    {"wxStaticText", L"V motion (mm/s)"},
    {"wxTextCtrl", L""},
    {"wxStaticText", L"run current (%)"},
    {"wxTextCtrl", L""},
    {"wxStaticText", L"hold current (%)"},
    {"wxTextCtrl", L""},
    {"wxStaticText", L"microsteps/step"},
    {"wxChoice", L""},
    {"wxStaticText", L"controller COM port"},
    {"wxChoice", L""},
    {"wxRadioBox", L"scan mode"},
};

bool IsSpacer(wxWindow* child)
{
    // Both conditions count: an empty wxTextCtrl is no static text and stays in the list, and the
    // "()" readout stays because its label is not empty.
    return dynamic_cast<wxStaticText*>(child) && child->GetLabel().empty();
}

// What the user finds on the form: every control with its label in Tab order, OK and Cancel last,
// each one whole inside the window, and everything but the scan mode enabled and unchecked.
TEST(SettingsForm, ControlsInTabOrderWithTheirLabels)
{
    std::unique_ptr<FormProbe> form(new FormProbe());
    std::vector<wxWindow*> shown;
    // GetChildren gives direct children only, in creation order, so a control nested in a panel or
    // static box would be absent and the count below would fail.
    for (wxWindow* child : form->GetChildren())
        if (!IsSpacer(child))
            shown.push_back(child);
    // OK and Cancel come last; the button sizer puts them in the platform's order.
    ASSERT_EQ(shown.size(), std::size(kChildren) + 2);
    // The table has 50 rows, so OK and Cancel are at indexes 50 and 51. The size check above must
    // stop the test first, or these reads could run past the end.
    const int lastTwo[] = {shown[std::size(kChildren)]->GetId(), shown[std::size(kChildren) + 1]->GetId()};
    EXPECT_TRUE((lastTwo[0] == wxID_OK && lastTwo[1] == wxID_CANCEL) ||
                (lastTwo[0] == wxID_CANCEL && lastTwo[1] == wxID_OK));
    EXPECT_EQ(form->okButton()->GetId(), wxID_OK);
    EXPECT_EQ(form->cancelButton()->GetId(), wxID_CANCEL);
    EXPECT_EQ(form->okButton()->GetLabelText(), "OK");
    EXPECT_EQ(form->cancelButton()->GetLabelText(), "Cancel");

    // Child rectangles are relative to the client area, so the frame and title bar are left out
    // and the origin is 0, 0.
    const wxRect window(wxPoint(0, 0), form->GetClientSize());
    for (size_t index = 0; index < shown.size(); ++index) {
        wxWindow* child = shown[index];
        SCOPED_TRACE(testing::Message() << "control " << index << " " << child->GetClassInfo()->GetClassName()
                                        << " \"" << child->GetLabel() << "\"");
        // OK and Cancel have no row in the table; they skip this comparison but still go through
        // the placement and state checks below.
        if (index < std::size(kChildren)) {
            const ChildRow& row = kChildren[index];
            EXPECT_EQ(wxString(child->GetClassInfo()->GetClassName()), wxString(row.className));
            // A text field keeps what it shows in its value, not its label, so the row's text is
            // compared with a different property for that class.
            const wxString label = dynamic_cast<wxTextCtrl*>(child) ? static_cast<wxTextCtrl*>(child)->GetValue()
                                                                     : child->GetLabel();
            EXPECT_EQ(label, wxString(row.label));
        }
        EXPECT_EQ(child->GetParent(), form.get());
        // The test never shows the form. IsShown reads the control's own flag and can be true all
        // the same, whereas IsShownOnScreen would also depend on the form.
        EXPECT_TRUE(child->IsShown());
        EXPECT_TRUE(window.Contains(child->GetRect())) << "outside the window";
        EXPECT_EQ(child->IsEnabled(), child != form->scanModeRadio());
        if (wxCheckBox* check = dynamic_cast<wxCheckBox*>(child)) {
            EXPECT_FALSE(check->GetValue());
        }
    }
}

TEST(SettingsForm, ChoicesRadioBoxAndStopColours)
{
    std::unique_ptr<FormProbe> form(new FormProbe());
    StageSettingsControls& c = form->controls();

    // Joining the entries checks their number, wording and order in a single comparison, and a
    // failure prints the whole list.
    const wxArrayString homeModes = c.m_homeModeChoice->GetStrings();
    EXPECT_EQ(wxJoin(homeModes, '|'), "Off|Mode 1|Mode 2|Mode 3|Mode 4");
    EXPECT_EQ(c.m_homeModeChoice->GetSelection(), 0);
    EXPECT_EQ(wxJoin(c.m_microstepsChoice->GetStrings(), '|'), "1|2|4|8|16|32|64|128|256");
    // Selections count from 0, so 8 is the ninth entry, 256 microsteps.
    EXPECT_EQ(c.m_microstepsChoice->GetSelection(), 8);
    // The bare form offers no ports, hence no selection either; a port list has to be filled in
    // after construction.
    EXPECT_EQ(c.m_comPortChoice->GetCount(), 0u);
    EXPECT_EQ(c.m_comPortChoice->GetSelection(), wxNOT_FOUND);

    wxRadioBox* radio = form->scanModeRadio();
    ASSERT_EQ(radio->GetCount(), 2u);
    EXPECT_EQ(radio->GetString(0), "rectract to start position after scan");
    EXPECT_EQ(radio->GetString(1), "bidirectional scanning (only available with sync marker visible)");
    EXPECT_EQ(radio->GetSelection(), 0);
    EXPECT_FALSE(radio->IsEnabled());

    EXPECT_EQ(c.m_stopButton->GetBackgroundColour(), wxColour(255, 0, 0));
    EXPECT_EQ(c.m_stopButton->GetBackgroundColour().Alpha(), 255);
    // The button text colour depends on the desktop theme, so the expected value is asked for at
    // run time instead of being written as numbers.
    EXPECT_EQ(c.m_stopButton->GetForegroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));

    EXPECT_EQ(form->GetTitle(), "generic scanner settings");
}

// The "()" readout keeps its own height and sits centred on its row, level with the caption and the
// "update" button beside it (stretched to the row's height, its text would show at the top).
TEST(SettingsForm, TransportResolutionReadoutCentredOnItsRow)
{
    std::unique_ptr<FormProbe> form(new FormProbe());
    StageSettingsControls& c = form->controls();
    const wxRect readout = c.m_transportResolutionLabel->GetRect();
    // Equal to its best height means that the sizer did not stretch the label.
    EXPECT_EQ(readout.height, c.m_transportResolutionLabel->GetBestSize().y);
    // The casts give both entries one type, which the braced list needs for its element type to be
    // deduced.
    for (wxWindow* neighbour : {static_cast<wxWindow*>(c.m_transportResolutionCaption),
                                static_cast<wxWindow*>(c.m_updateButton)}) {
        const wxRect other = neighbour->GetRect();
        // Dividing by 2.0 keeps half pixels: a readout at y 100 with height 17 has its centre at
        // 108.5, a button at y 91 with height 34 at 108. The difference of 0.5 is within the one
        // pixel allowed for rounding.
        EXPECT_NEAR(readout.y + readout.height / 2.0, other.y + other.height / 2.0, 1.0) << neighbour->GetLabel();
    }
}

TEST(SettingsForm, FixedSizeWhateverTheCallerAsks)
{
    // The form fitted to its contents is the yardstick; one request is meant to be larger and one
    // smaller, so both growing and shrinking are covered.
    std::unique_ptr<FormProbe> fitted(new FormProbe(wxSize(-1, -1)));
    std::unique_ptr<FormProbe> asked(new FormProbe(wxSize(1500, 1200)));
    std::unique_ptr<FormProbe> small(new FormProbe(wxSize(50, 40)));
    EXPECT_EQ(asked->GetSize(), fitted->GetSize());
    EXPECT_EQ(small->GetSize(), fitted->GetSize());
    // These style bits cover the user's side of the fixed size: no border to drag and no maximize
    // or minimize button, while the caption and close box remain.
    EXPECT_FALSE(fitted->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(fitted->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_FALSE(fitted->HasFlag(wxMINIMIZE_BOX));
    EXPECT_TRUE(fitted->HasFlag(wxCAPTION));
    EXPECT_TRUE(fitted->HasFlag(wxCLOSE_BOX));
}

TEST(SettingsForm, ButtonsReachTheirHandlersAndDefaultsPassTheEventOn)
{
    std::unique_ptr<FormProbe> form(new FormProbe());
    StageSettingsControls& c = form->controls();
    int propagated = 0;
    // A button event climbs to the form only if the slot skipped it, so this handler counts the
    // events that were let through. It does not skip, so the event ends here.
    form->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++propagated; });

    const std::pair<wxButton*, const char*> routes[] = {
        {c.m_updateButton, "OnUpdate"},           {c.m_homeButton, "OnHome"},
        {c.m_stopButton, "OnStop"},               {c.m_goToStartPosButton, "OnGoToStartPos"},
        {c.m_goToStopPosButton, "OnGoToStopPos"}, {c.m_goToPlacePosButton, "OnGoToPlacePos"},
    };
    for (const auto& route : routes) {
        // Both records start afresh for each button; otherwise the second route would already see
        // two calls.
        form->calls.clear();
        propagated = 0;
        Click(route.first);
        // The size is asserted, not just expected, because the next line reads the first element.
        ASSERT_EQ(form->calls.size(), 1u) << route.second;
        EXPECT_EQ(form->calls[0], route.second);
        EXPECT_EQ(propagated, 1) << route.second << ": the default handler lets the event pass on";
    }

    // From here on Record leaves out the base call, so nothing skips the event and the counter
    // must stay at 0.
    form->overrideHandlers = true;
    propagated = 0;
    Click(c.m_homeButton);
    EXPECT_EQ(propagated, 0) << "an override that does not skip stops the event";

    // The home click above was recorded too; without this the list would hold two names after
    // Close().
    form->calls.clear();
    // Close() sends its event at once, so the call can be checked on the next line. The probe's
    // veto means that the form still exists then.
    form->Close();
    ASSERT_EQ(form->calls.size(), 1u);
    EXPECT_EQ(form->calls[0], "OnClose");
}

}  // namespace
