// The serial plug-ins' stage settings dialog: the port list, the derived values and the modal operation.
#include "MyGuiDialog.h"

#include <wx/choice.h>

#include "MotorController.h"
#include "ScannerSettings.h"

// Ties the shared settings dialog to one stepper controller, which serves as both the edited
// record and the stage that the buttons move. The modal function shows the dialog and, after OK,
// applies the record to the controller.
CMyGuiDialog::CMyGuiDialog(CMotorController& controller, wxWindow* parent)
    : StageSettingsDialog(&controller, parent), m_controller(controller)
{
    // Keeps the order of ListSerialPorts, which comPortIndex counts in.
    m_comPorts = ListSerialPorts();
    for (const std::string& port : m_comPorts)
        m_comPortChoice->Append(wxString(port.c_str(), wxConvLibc));
}

CMyGuiDialog::~CMyGuiDialog() {}

void CMyGuiDialog::UpdateDerivedSettings()
{
    m_controller.UpdateDerived();
}

MotorMotion& CMyGuiDialog::StageController()
{
    return m_controller;
}

bool ShowStageSettingsDialog(CMotorController& controller, wxWindow* parent)
{
    CMyGuiDialog dialog(controller, parent);
    const bool accepted = dialog.ShowModal() == wxID_OK;
    if (accepted) {
        // Comes before Configure, so the record counts as whole even if Configure throws.
        controller.MarkWhole();
        controller.Configure();
    }
    return accepted;
}
