// The serial plug-ins' stage settings dialog and the modal settings operation built on it.
#pragma once

#include <string>
#include <vector>

#include "StageSettingsDialog.h"

class CMotorController;
class ScannerSettings;

// The stepper controller of the module's current scanner (its g_pScanner), which the stage buttons
// drive. Each plug-in that shows this dialog defines it; it throws when there is no current scanner.
CMotorController& CurrentMotorController();

// The serial plug-ins' dialog: edits a ScannerSettings record and offers the machine's serial ports.
// GUI thread only.
class CMyGuiDialog : public StageSettingsDialog {
public:
    CMyGuiDialog(ScannerSettings* settings, wxWindow* parent);
    ~CMyGuiDialog() override;

protected:
    // microstepsPerStep and the chosen port's name.
    void UpdateDerivedSettings() override;
    MotorMotion& StageController() override;

private:
    ScannerSettings* m_settings;
    std::vector<std::string> m_comPorts;
};

// Shows the dialog modally over `parent` on `controller`'s record; on OK configures the controller
// again (its exceptions pass to the caller after the dialog is gone). True when OK closed it.
bool ShowStageSettingsDialog(CMotorController& controller, wxWindow* parent);
