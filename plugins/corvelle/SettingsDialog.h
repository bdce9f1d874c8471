// The networked plug-in's settings dialog: the stage form on the relayed controller's record.
#pragma once

#include "StageSettingsDialog.h"

namespace corvelle {

class CMotorController;

// The stage settings dialog of the networked plug-in. Its controller hangs on the scanner device, so
// the "controller COM port" choice stays without items (its selection is still bound to
// comPortIndex) and nothing is derived on validation. The stage buttons drive `controller`, whose
// record the dialog edits; their failures (no scanner opened yet, a relay that does not answer) are
// shown in an error box and the dialog stays open. GUI thread only.
class CMyGuiDialog : public StageSettingsDialog {
public:
    CMyGuiDialog(CMotorController* controller, wxWindow* parent);

protected:
    MotorMotion& StageController() override;

private:
    CMotorController* m_settings;
};

// Slot 12 of the networked scanner: shows the dialog modally over `parent` on `controller`'s record;
// on OK the record is whole (a failed load no longer keeps it from being saved) and the controller is
// configured through the relay (its exceptions pass to the caller). True when OK closed the dialog.
bool ShowCorvelleSettingsDialog(wxWindow* parent, CMotorController& controller);

}  // namespace corvelle
