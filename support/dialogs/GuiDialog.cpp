// Builds the stage and capture settings form and connects its buttons to the handler slots.
#include "GuiDialog.h"

#include <wx/button.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>

#include "DialogButtons.h"

// Lays out the form in one pass: the shared boxes, the scan mode choice inside the motion box,
// then the OK/Cancel row. The events are connected last, because the buttons they hang on are
// created by BuildStageSettingsBoxes. The handlers are virtual, so a derived dialog reacts by
// overriding them, without connecting anything itself.
GuiDialog::GuiDialog(wxWindow* parent, const wxString& title, const wxPoint& pos, const wxSize& size)
    : wxDialog(parent, wxID_ANY, title, pos, size, wxCAPTION | wxCLOSE_BOX)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);

    // The form is passed twice: as the parent window and, through its StageSettingsControls base,
    // as the record that receives the control pointers.
    wxStaticBoxSizer* motion = BuildStageSettingsBoxes(this, column, *this);

    const wxString scanModes[] = {"rectract to start position after scan",
                                  "bidirectional scanning (only available with sync marker visible)"};
    m_scanModeRadio = new wxRadioBox(this, wxID_ANY, "scan mode", wxDefaultPosition, wxDefaultSize,
                                     WXSIZEOF(scanModes), scanModes, 1, wxRA_SPECIFY_COLS);
    m_scanModeRadio->SetSelection(0);
    // The choice is shown but greyed out, so the user cannot move it from the first entry.
    m_scanModeRadio->Enable(false);
    wxBoxSizer* scanModeSizer = new wxBoxSizer(wxVERTICAL);
    scanModeSizer->Add(m_scanModeRadio, 0, wxEXPAND | wxALL, 5);
    motion->Add(scanModeSizer, 0, wxEXPAND, 5);

    outer->Add(column, 1, wxEXPAND, 5);

    const OkCancelRow buttons = AddOkCancelRow(this, outer, wxALL, 5);
    m_buttonSizer = buttons.sizer;
    m_okButton = buttons.ok;
    m_cancelButton = buttons.cancel;

    SetSizer(outer);
    Layout();
    // Fit replaces the size given to the constructor with the one the controls need; centring has
    // to follow it to use the final size.
    outer->Fit(this);
    Centre(wxBOTH);

    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(GuiDialog::OnClose));
    // OK and Cancel are not connected here: wxDialog handles their stock ids itself.
    m_updateButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(GuiDialog::OnUpdate), nullptr, this);
    m_homeButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(GuiDialog::OnHome), nullptr, this);
    m_stopButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(GuiDialog::OnStop), nullptr, this);
    m_goToStartPosButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(GuiDialog::OnGoToStartPos), nullptr, this);
    m_goToStopPosButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(GuiDialog::OnGoToStopPos), nullptr, this);
    m_goToPlacePosButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(GuiDialog::OnGoToPlacePos), nullptr, this);
}

GuiDialog::~GuiDialog()
{
    // Each Disconnect repeats the arguments of its Connect, or it would find no match. The buttons
    // still exist at this point, since the child windows are destroyed later, by the base class
    // destructor.
    Disconnect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(GuiDialog::OnClose));
    m_updateButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(GuiDialog::OnUpdate), nullptr, this);
    m_homeButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(GuiDialog::OnHome), nullptr, this);
    m_stopButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(GuiDialog::OnStop), nullptr, this);
    m_goToStartPosButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(GuiDialog::OnGoToStartPos), nullptr, this);
    m_goToStopPosButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(GuiDialog::OnGoToStopPos), nullptr, this);
    m_goToPlacePosButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(GuiDialog::OnGoToPlacePos), nullptr, this);
}
