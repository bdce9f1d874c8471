// The generated camera-link configuration form: a motion page, a camera-link page and OK/Cancel.
#pragma once

#include <array>

#include <wx/dialog.h>

#include "StageSettingsBoxes.h"

class wxButton;
class wxChoice;
class wxFlexGridSizer;
class wxNotebook;
class wxPanel;
class wxPropertyGrid;
class wxStaticText;
class wxStdDialogButtonSizer;

// Builds every control without a parent window and routes the six stage buttons to virtual handlers
// that only pass the event on; binds nothing to data. GUI thread only.
class ConfigurationDialog : public wxDialog, protected StageSettingsControls {
public:
    ConfigurationDialog(const wxString& title, const wxPoint& pos, const wxSize& size);
    ~ConfigurationDialog() override;

protected:
    virtual void OnUpdate(wxCommandEvent& event) { event.Skip(); }
    virtual void OnHome(wxCommandEvent& event) { event.Skip(); }
    virtual void OnStop(wxCommandEvent& event) { event.Skip(); }
    virtual void OnGoToStartPos(wxCommandEvent& event) { event.Skip(); }
    virtual void OnGoToStopPos(wxCommandEvent& event) { event.Skip(); }
    virtual void OnGoToPlacePos(wxCommandEvent& event) { event.Skip(); }

    wxNotebook* m_notebook;
    // A panel that scrolls (wxScrolledWindow), so every control of the page can be reached.
    wxPanel* m_motionPanel;
    // The stage controls of the motion page are the inherited StageSettingsControls.
    wxPanel* m_cameraLinkPanel;
    wxFlexGridSizer* m_cameraLinkSizer;
    wxStaticText* m_driverLabel;
    wxChoice* m_driverChoice;
    wxStaticText* m_propertiesLabel;
    wxPropertyGrid* m_propertyGrid;
    wxStdDialogButtonSizer* m_buttonSizer;
    wxButton* m_okButton;
    wxButton* m_cancelButton;

private:
    struct StageButtonRoute {
        wxButton* button;
        wxObjectEventFunction handler;
    };

    void BuildMotionPage();
    void BuildCameraLinkPage();
    std::array<StageButtonRoute, 6> StageButtonRoutes() const;
};
