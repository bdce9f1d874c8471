// Builds the capture, table, positions and motion boxes of the stage settings form.
#include "StageSettingsBoxes.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/colour.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Builds the four boxes of the form from small control factories and a grid helper. Each box
// function creates its controls in reading order, stores their pointers in the caller's
// StageSettingsControls and returns the finished sizer, which BuildStageSettingsBoxes stacks in
// the column. A cell's place follows purely from the order of the Put calls, so adding or removing
// one shifts all the cells after it. Nothing here reads or writes settings.
const int kBorder = 5;

wxStaticText* Label(wxWindow* parent, const wxString& text, wxWindowID id = wxID_ANY, long style = 0)
{
    wxStaticText* label = new wxStaticText(parent, id, text, wxDefaultPosition, wxDefaultSize, style);
    // A width of -1 turns wrapping off, so the text breaks only at its own newlines.
    label->Wrap(-1);
    return label;
}

wxTextCtrl* TextField(wxWindow* parent)
{
    return new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
}

wxButton* Button(wxWindow* parent, const wxString& label)
{
    return new wxButton(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0);
}

wxCheckBox* Check(wxWindow* parent, const wxString& label)
{
    return new wxCheckBox(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0);
}

wxChoice* Choice(wxWindow* parent, const wxArrayString& items, int selection)
{
    wxChoice* choice = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, items, 0);
    // Setting the selection from code sends no choice event, so no handler runs while the form is
    // being built.
    choice->SetSelection(selection);
    return choice;
}

wxArrayString Items(std::initializer_list<const char*> texts)
{
    wxArrayString items;
    for (const char* text : texts)
        items.Add(text);
    return items;
}

// One labelled static box holding a flexible grid that fills row by row.
class Box {
public:
    // The static box is made here, before the controls it will surround. They are its siblings,
    // not its children, and wxWidgets wants the box created first in that case. Zero rows lets the
    // grid grow by as many rows as the cells need.
    Box(wxWindow* parent, const wxString& label, int orientation, int columns)
        : m_sizer(new wxStaticBoxSizer(new wxStaticBox(parent, wxID_ANY, label), orientation)),
          m_grid(new wxFlexGridSizer(0, columns, 0, 0))
    {
        // With both directions flexible, each column is as wide as its widest cell and each row as
        // high as its tallest.
        m_grid->SetFlexibleDirection(wxBOTH);
        m_grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    }

    // Returns the window with its own type, so one statement can create a control, place it and
    // store its pointer.
    template <typename Window>
    Window* Put(Window* window, int flags, int proportion = 0)
    {
        m_grid->Add(window, proportion, flags, kBorder);
        return window;
    }

    // Call it once, after the last Put: until then the grid belongs to no sizer, and a second call
    // would add the same grid twice. The returned sizer passes to whoever adds it to a layout.
    wxStaticBoxSizer* Close()
    {
        m_sizer->Add(m_grid, 1, wxEXPAND, kBorder);
        return m_sizer;
    }

private:
    wxStaticBoxSizer* m_sizer;
    wxFlexGridSizer* m_grid;
};

// wxALL is also what makes kBorder count: a sizer ignores the border width when no side is named.
const int ALL = wxALL;
const int VC = wxALIGN_CENTER_VERTICAL;
const int EXP = wxEXPAND;

wxStaticBoxSizer* BuildCaptureBox(wxWindow* p, StageSettingsControls& c)
{
    Box box(p, "capture", wxHORIZONTAL, 3);
    // This label has the fixed window id 1000; the other controls of these boxes take wxID_ANY.
    c.m_linesPerSecondLabel = box.Put(Label(p, "camera is configured to emit", 1000), ALL | VC);
    c.m_linesPerSecondText = box.Put(TextField(p), ALL | VC);
    c.m_linesPerSecondUnitLabel = box.Put(Label(p, "lines per second"), ALL | VC);
    c.m_ccdResolutionLabel = box.Put(Label(p, "enter CCD resolution (dpi):"), ALL | VC);
    c.m_ccdResolutionText = box.Put(TextField(p), ALL | VC);
    // An empty label fills the third cell of the row, so that the transport resolution caption
    // starts the next one.
    c.m_captureFiller = box.Put(Label(p, wxEmptyString), ALL);
    c.m_transportResolutionCaption =
        box.Put(Label(p, "transport resolution computed from above data (dpi):"), ALL | VC | EXP, 1);
    // Horizontal centring is the label's own style: wxWidgets 3.2 asserts on wxEXPAND beside alignment
    // in both directions. Vertical centring stays with the sizer, or the expanded label would fill the
    // row's height and show its text at the top.
    c.m_transportResolutionLabel =
        box.Put(Label(p, "()", wxID_ANY, wxALIGN_CENTRE | wxST_NO_AUTORESIZE), ALL | VC | EXP, 1);
    c.m_updateButton = box.Put(Button(p, "update"), ALL | VC);
    c.m_motorPresentCheck = box.Put(Check(p, "motor controller present"), ALL | VC);
    c.m_softSyncCheck = box.Put(Check(p, "soft sync"), ALL | VC);
    return box.Close();
}

wxStaticBoxSizer* BuildTableBox(wxWindow* p, StageSettingsControls& c)
{
    Box box(p, "table", wxHORIZONTAL, 4);
    c.m_threadPitchLabel = box.Put(Label(p, "thread pitch (mm/rotation)"), ALL | VC);
    c.m_threadPitchText = box.Put(TextField(p), ALL);
    c.m_degStepLabel = box.Put(Label(p, "motor degrees/full step"), ALL | VC);
    c.m_degStepText = box.Put(TextField(p), ALL);
    c.m_maxDistLabel = box.Put(Label(p, "maximum travel distance (mm)"), ALL | VC);
    c.m_maxDistText = box.Put(TextField(p), ALL);
    c.m_homeModeLabel = box.Put(Label(p, "Homing motion"), ALL | VC);
    // The entries stand in the order of the homemode values: index 0 is off, 1 to 4 are the modes.
    c.m_homeModeChoice = box.Put(Choice(p, Items({"Off", "Mode 1", "Mode 2", "Mode 3", "Mode 4"}), 0), ALL | EXP);
    // Two empty cells push the home and stop buttons into columns three and four, under the homing
    // label and its choice.
    c.m_tableFiller1 = box.Put(Label(p, wxEmptyString), ALL);
    c.m_tableFiller2 = box.Put(Label(p, wxEmptyString), ALL);
    c.m_homeButton = box.Put(Button(p, "home/zero now"), ALL | VC);
    c.m_stopButton = Button(p, "STOP");
    // The text colour is set along with the background, so the label does not depend on what the
    // platform picks for a red button.
    c.m_stopButton->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    c.m_stopButton->SetBackgroundColour(wxColour(255, 0, 0));
    box.Put(c.m_stopButton, ALL);
    return box.Close();
}

wxStaticBoxSizer* BuildPositionsBox(wxWindow* p, StageSettingsControls& c)
{
    Box box(p, "positions (mm)", wxVERTICAL, 6);
    c.m_startPosLabel = box.Put(Label(p, "start"), ALL | VC);
    c.m_startPosText = box.Put(TextField(p), ALL);
    c.m_stopPosLabel = box.Put(Label(p, "stop"), ALL | VC);
    c.m_stopPosText = box.Put(TextField(p), ALL);
    c.m_placePosLabel = box.Put(Label(p, "place target"), ALL | VC);
    c.m_placePosText = box.Put(TextField(p), ALL);
    // The first row uses all six columns as three label and field pairs. In the second row each
    // filler sits under a label, which puts each button directly under the field whose position it
    // goes to.
    c.m_positionsFiller1 = box.Put(Label(p, wxEmptyString), ALL);
    c.m_goToStartPosButton = box.Put(Button(p, "go to"), ALL | VC | EXP);
    c.m_positionsFiller2 = box.Put(Label(p, wxEmptyString), ALL);
    c.m_goToStopPosButton = box.Put(Button(p, "go to"), ALL | EXP);
    c.m_positionsFiller3 = box.Put(Label(p, wxEmptyString), ALL);
    c.m_goToPlacePosButton = box.Put(Button(p, "go to"), ALL | EXP);
    return box.Close();
}

wxStaticBoxSizer* BuildMotionBox(wxWindow* p, StageSettingsControls& c)
{
    Box box(p, "motion", wxVERTICAL, 4);
    // The unit is shown as the form always showed it: the two characters U+00C2 U+00B2.
    c.m_accelLabel = box.Put(Label(p, wxString(L"acceleration (mm/s\u00C2\u00B2)")), ALL | VC);
    c.m_accelText = box.Put(TextField(p), ALL | VC);
    c.m_deccelLabel = box.Put(Label(p, wxString(L"decceleration (mm/s\u00C2\u00B2)")), ALL | VC);
    c.m_deccelText = box.Put(TextField(p), ALL);
    c.m_vInitialLabel = box.Put(Label(p, "V initial (mm/s)"), ALL | VC);
    c.m_vInitialText = box.Put(TextField(p), ALL | VC);
    c.m_vMotionLabel = box.Put(Label(p, "V motion (mm/s)"), ALL | VC);
    c.m_vMotionText = box.Put(TextField(p), ALL);
    c.m_runCurrentLabel = box.Put(Label(p, "run current (%)"), ALL | VC);
    c.m_runCurrentText = box.Put(TextField(p), ALL);
    c.m_holdCurrentLabel = box.Put(Label(p, "hold current (%)"), ALL | VC);
    c.m_holdCurrentText = box.Put(TextField(p), ALL);
    c.m_microstepsLabel = box.Put(Label(p, "microsteps/step"), ALL | VC);
    // The index is the exponent kept in microsteps, so the entries must stay consecutive powers of
    // two from 1. Index 4 shows 16, and 1 << 4 is 16; the preselected index 8 shows 256.
    c.m_microstepsChoice =
        box.Put(Choice(p, Items({"1", "2", "4", "8", "16", "32", "64", "128", "256"}), 8), ALL | VC | EXP);
    c.m_comPortLabel = box.Put(Label(p, "controller COM port"), ALL | VC);
    // Filled by the dialog that binds the form; selecting 0 in the empty list has no effect.
    c.m_comPortChoice = box.Put(Choice(p, wxArrayString(), 0), ALL);
    // Sixteen cells fill four rows; these two open a fifth, under the microsteps label and choice.
    c.m_motionFiller1 = box.Put(Label(p, wxEmptyString), ALL);
    c.m_motionFiller2 = box.Put(Label(p, wxEmptyString), ALL);
    return box.Close();
}

}  // namespace

// Adds the boxes from top to bottom and hands back the motion box, so that the caller can append
// its own controls inside it, below the grid. The column owns the returned sizer; the caller must
// not delete it.
wxStaticBoxSizer* BuildStageSettingsBoxes(wxWindow* parent, wxSizer* column, StageSettingsControls& controls)
{
    column->Add(BuildCaptureBox(parent, controls), 0, wxEXPAND | wxALL, kBorder);
    column->Add(BuildTableBox(parent, controls), 0, wxEXPAND | wxALL, kBorder);
    column->Add(BuildPositionsBox(parent, controls), 0, wxEXPAND | wxALL, kBorder);
    wxStaticBoxSizer* motion = BuildMotionBox(parent, controls);
    // Only this box has a proportion above zero, so it takes whatever spare height the column
    // gets.
    column->Add(motion, 1, wxEXPAND | wxALL, kBorder);
    return motion;
}
