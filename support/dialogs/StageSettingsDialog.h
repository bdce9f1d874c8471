// The behaviour the stage settings dialogs share: bindings to a stage record, the transport-resolution
// preview and the stage buttons.
#pragma once

#include <functional>

#include "GuiDialog.h"

class MotorMotion;
class StageSettings;

// The behaviour every stage settings dialog shares: the controls bound to a stage record through
// validators, the transport-resolution preview and the stage buttons. GUI thread only. A scan worker
// may read the same record meanwhile, so every transfer runs under the record's lock.
class StageSettingsDialog : public GuiDialog {
public:
    // Transfers every control into the record and shows the transport resolution; on failure tells
    // the user "please check dialog data!" and returns false.
    bool Validate() override;
    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

protected:
    StageSettingsDialog(StageSettings* record, wxWindow* parent);

    void OnUpdate(wxCommandEvent& event) override;
    void OnHome(wxCommandEvent& event) override;
    void OnStop(wxCommandEvent& event) override;
    void OnGoToStartPos(wxCommandEvent& event) override;
    void OnGoToStopPos(wxCommandEvent& event) override;
    void OnGoToPlacePos(wxCommandEvent& event) override;

    // After a successful transfer, still under the record's lock: the values the record derives.
    virtual void UpdateDerivedSettings() {}
    // The controller that the stage buttons drive.
    virtual MotorMotion& StageController() = 0;

private:
    void InstallValidators();
    // Runs a stage action; a controller failure is shown in an error box and the dialog stays open,
    // so no exception reaches the event loop while the dialog is modal.
    void RunStageAction(const std::function<void(MotorMotion&)>& action);
    void MoveAndWait(void (MotorMotion::*move)());

    StageSettings* m_record;
};
