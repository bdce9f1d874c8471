// The stage settings dialog's behaviour: bindings to the settings record, the transport-resolution
// preview and the stage buttons; and the modal settings operation built on it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "GuiDialog.h"

class CMotorController;
class ScannerSettings;

// Edits a stepper controller's settings record in place through validators, and its stage buttons
// drive that same controller: with several scanners in one module, each dialog moves the stage with
// the positions it shows. GUI thread only. A scan worker may read the same record meanwhile, so
// every transfer and UpdateDerived runs under the record's lock.
class CMyGuiDialog : public GuiDialog {
public:
    CMyGuiDialog(CMotorController& controller, wxWindow* parent);
    ~CMyGuiDialog() override;

    // Transfers every control into the record and shows the transport resolution; on failure tells
    // the user "please check dialog data!" and returns false.
    bool Validate() override;
    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

protected:
    void OnUpdate(wxCommandEvent& event) override;
    void OnHome(wxCommandEvent& event) override;
    void OnStop(wxCommandEvent& event) override;
    void OnGoToStartPos(wxCommandEvent& event) override;
    void OnGoToStopPos(wxCommandEvent& event) override;
    void OnGoToPlacePos(wxCommandEvent& event) override;

private:
    void InstallValidators();
    // Runs a stage action; a controller failure is shown in an error box and the dialog stays open,
    // so no exception reaches the event loop while the dialog is modal.
    void RunStageAction(const std::function<void(CMotorController&)>& action);
    void MoveAndWait(void (CMotorController::*move)());

    ScannerSettings* m_settings;
    std::vector<std::string> m_comPorts;
    CMotorController& m_controller;
};

// Shows the dialog modally over `parent` on `controller`'s record; on OK configures the controller
// again (its exceptions pass to the caller after the dialog is gone). True when OK closed it. OK has
// transferred every field, so a record whose last Load failed is whole again and will be saved.
bool ShowStageSettingsDialog(CMotorController& controller, wxWindow* parent);
