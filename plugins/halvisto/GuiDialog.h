// Halvisto's settings form: the generated dialog with its boxes, fields and validators.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// The fields transfer to and from the public data members through validators. GUI thread only.
class GuiDialog : public wxDialog {
public:
    GuiDialog(wxWindow* parent, const wxString& title, const wxPoint& position, const wxSize& size);
    ~GuiDialog() override;

protected:
    wxStaticText* m_transportDpiLabel;
    wxTextCtrl* m_transportDpiText;
    wxStaticText* m_ccdDpiLabel;
    wxTextCtrl* m_ccdDpiText;
    wxStaticText* m_captureFiller;
    wxStaticText* m_logicalCameraLabel;
    wxTextCtrl* m_logicalCameraText;
    wxStaticText* m_lineCountLabel;
    wxTextCtrl* m_lineCountText;
    wxStaticText* m_sourceFiller;
    wxCheckBox* m_rawModeCheck;
    wxStdDialogButtonSizer* m_buttonSizer;
    wxButton* m_okButton;
    wxButton* m_cancelButton;

    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }

public:
    int m_transportDpi;
    int m_ccdDpi;
    wxString m_logicalCamera;
    int m_lineCount;
    bool m_rawMode;
};
