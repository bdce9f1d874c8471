// The networked plug-in's settings dialog and its modal settings operation.
#include "SettingsDialog.h"

#include "motorcontroller.h"

namespace corvelle {

CMyGuiDialog::CMyGuiDialog(CMotorController* controller, wxWindow* parent)
    : StageSettingsDialog(controller, parent), m_settings(controller)
{
}

MotorMotion& CMyGuiDialog::StageController()
{
    return *m_settings;
}

bool ShowCorvelleSettingsDialog(wxWindow* parent, CMotorController& controller)
{
    CMyGuiDialog dialog(&controller, parent);
    const bool accepted = dialog.ShowModal() == wxID_OK;
    if (accepted) {
        // OK transferred every field: a record whose load failed is whole again and will be saved.
        controller.MarkWhole();
        controller.Configure();
    }
    return accepted;
}

}  // namespace corvelle
