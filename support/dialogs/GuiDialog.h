// The generated form of the stage and capture settings dialog: controls, layout and handler slots.
#pragma once

#include <wx/dialog.h>

#include "StageSettingsBoxes.h"

class wxButton;
class wxRadioBox;
class wxStdDialogButtonSizer;

// Builds every control and routes six buttons and the close request to virtual handlers that only
// pass the event on; binds nothing to data. GUI thread only.
class GuiDialog : public wxDialog, protected StageSettingsControls {
public:
    GuiDialog(wxWindow* parent, const wxString& title, const wxPoint& pos, const wxSize& size);
    ~GuiDialog() override;

protected:
    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnUpdate(wxCommandEvent& event) { event.Skip(); }
    virtual void OnHome(wxCommandEvent& event) { event.Skip(); }
    virtual void OnStop(wxCommandEvent& event) { event.Skip(); }
    virtual void OnGoToStartPos(wxCommandEvent& event) { event.Skip(); }
    virtual void OnGoToStopPos(wxCommandEvent& event) { event.Skip(); }
    virtual void OnGoToPlacePos(wxCommandEvent& event) { event.Skip(); }

    wxRadioBox* m_scanModeRadio;
    wxStdDialogButtonSizer* m_buttonSizer;
    wxButton* m_okButton;
    wxButton* m_cancelButton;
};
