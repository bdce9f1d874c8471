// The serial plug-ins' stage settings dialog and the modal settings operation built on it.
#pragma once

#include <string>
#include <vector>

#include "StageSettingsDialog.h"

class CMotorController;

// The serial plug-ins' dialog: edits a stepper controller's settings record in place and offers the
// machine's serial ports; its stage buttons drive that same controller: with several scanners in one
// module, each dialog moves the stage with the positions it shows. GUI thread only.
class CMyGuiDialog : public StageSettingsDialog {
public:
    CMyGuiDialog(CMotorController& controller, wxWindow* parent);
    ~CMyGuiDialog() override;

protected:
    // microstepsPerStep and the chosen port's name.
    void UpdateDerivedSettings() override;
    MotorMotion& StageController() override;

private:
    std::vector<std::string> m_comPorts;
    CMotorController& m_controller;
};

// Shows the dialog modally over `parent` on `controller`'s record; on OK configures the controller
// again (its exceptions pass to the caller after the dialog is gone). True when OK closed it. OK has
// transferred every field, so a record whose last Load failed is whole again and will be saved.
bool ShowStageSettingsDialog(CMotorController& controller, wxWindow* parent);
