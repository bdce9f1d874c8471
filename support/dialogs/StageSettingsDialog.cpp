// Binds the stage settings form to a stage record and gives its stage buttons their actions.
#include "StageSettingsDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valnum.h>

#include <exception>

#include "MotorMotion.h"
#include "ScannerSettings.h"

namespace {

// A choice's or radio box's selection bound to an int field; GUI thread only. An index that the
// control cannot show (a hand-edited settings file) is shown as no selection, and the field keeps it
// until the user picks an item: writing the empty selection back would store -1 and send it to the
// controller.
class SelectionValidator : public wxValidator {
public:
    explicit SelectionValidator(int* field) : m_field(field) {}
    SelectionValidator(const SelectionValidator& other)
        : wxValidator(), m_field(other.m_field), m_unshown(other.m_unshown), m_unshownSelection(other.m_unshownSelection)
    {
        Copy(other);
    }
    wxObject* Clone() const override { return new SelectionValidator(*this); }
    bool Validate(wxWindow*) override { return true; }

    bool TransferToWindow() override
    {
        wxItemContainerImmutable* items = Items();
        if (!items)
            return false;
        if (*m_field >= 0 && static_cast<unsigned>(*m_field) < items->GetCount()) {
            items->SetSelection(*m_field);
            m_unshown = false;
            return true;
        }
        // A radio box always shows one item; only a choice can show none.
        if (dynamic_cast<wxChoice*>(GetWindow()))
            items->SetSelection(wxNOT_FOUND);
        m_unshown = true;
        m_unshownSelection = items->GetSelection();
        return true;
    }

    bool TransferFromWindow() override
    {
        wxItemContainerImmutable* items = Items();
        if (!items)
            return false;
        const int selection = items->GetSelection();
        if (selection == wxNOT_FOUND || (m_unshown && selection == m_unshownSelection))
            return true;
        *m_field = selection;
        m_unshown = false;
        return true;
    }

private:
    wxItemContainerImmutable* Items() const { return dynamic_cast<wxItemContainerImmutable*>(GetWindow()); }

    int* m_field;
    bool m_unshown = false;
    int m_unshownSelection = wxNOT_FOUND;
};

// The field's validator with the range that the scan checks the record against (SettingRanges()).
void BindNumber(wxTextCtrl* text, StageSettings& record, double StageSnapshot::*field, int precision)
{
    const SettingRange& range = RangeOf(field);
    wxFloatingPointValidator<double> validator(precision, &(record.*field), wxNUM_VAL_DEFAULT);
    validator.SetRange(range.minimum, range.maximum);
    text->SetValidator(validator);
}

void ShowError(const wxString& message, wxWindow* parent)
{
    wxMessageBox(message, "error", wxOK | wxICON_ERROR, parent);
}

}  // namespace

StageSettingsDialog::StageSettingsDialog(StageSettings* record, wxWindow* parent)
    : GuiDialog(parent, "generic scanner settings", wxDefaultPosition, wxSize(-1, -1)), m_record(record)
{
    InstallValidators();
}

void StageSettingsDialog::InstallValidators()
{
    StageSettings& s = *m_record;
    BindNumber(m_threadPitchText, s, &StageSnapshot::threadpitch, 4);
    BindNumber(m_degStepText, s, &StageSnapshot::degstep, 4);
    BindNumber(m_maxDistText, s, &StageSnapshot::maxdist, 1);
    m_motorPresentCheck->SetValidator(wxGenericValidator(&s.motorpresent));
    m_softSyncCheck->SetValidator(wxGenericValidator(&s.softsync));
    BindNumber(m_startPosText, s, &StageSnapshot::startpos, 1);
    BindNumber(m_stopPosText, s, &StageSnapshot::stoppos, 1);
    BindNumber(m_placePosText, s, &StageSnapshot::placepos, 1);
    BindNumber(m_accelText, s, &StageSnapshot::accel, 1);
    BindNumber(m_deccelText, s, &StageSnapshot::deccel, 1);
    BindNumber(m_vInitialText, s, &StageSnapshot::vinitial, 1);
    BindNumber(m_vMotionText, s, &StageSnapshot::vmotion, 1);
    BindNumber(m_runCurrentText, s, &StageSnapshot::runcurrent, 1);
    BindNumber(m_holdCurrentText, s, &StageSnapshot::holdcurrent, 1);
    m_microstepsChoice->SetValidator(SelectionValidator(&s.microsteps));
    // No selection means no port: -1 lets UpdateDerived keep the port name as it is.
    m_comPortChoice->SetValidator(wxGenericValidator(&s.comPortIndex));
    m_scanModeRadio->SetValidator(SelectionValidator(&s.scanmode));
    BindNumber(m_linesPerSecondText, s, &StageSnapshot::linespersec, 1);
    BindNumber(m_ccdResolutionText, s, &StageSnapshot::ccdresolution, 1);
    m_homeModeChoice->SetValidator(SelectionValidator(&s.homemode));
}

bool StageSettingsDialog::TransferDataToWindow()
{
    RecursiveMutexLock lock(m_record->RecordMutex());
    return GuiDialog::TransferDataToWindow();
}

bool StageSettingsDialog::TransferDataFromWindow()
{
    RecursiveMutexLock lock(m_record->RecordMutex());
    return GuiDialog::TransferDataFromWindow();
}

bool StageSettingsDialog::Validate()
{
    bool valid = false;
    double transport = 0.0;
    {
        // One hold for the transfer and the derived values, so a scan never reads a half-written record.
        RecursiveMutexLock lock(m_record->RecordMutex());
        valid = GuiDialog::Validate() && TransferDataFromWindow();
        if (valid) {
            transport = m_record->TransportResolution();
            UpdateDerivedSettings();
        }
    }
    if (!valid) {
        ShowError("please check dialog data!", nullptr);
        return false;
    }
    m_transportResolutionLabel->SetLabel(wxString::Format("%5.2f", transport));
    return true;
}

void StageSettingsDialog::RunStageAction(const std::function<void(MotorMotion&)>& action)
{
    try {
        action(StageController());
    } catch (const std::exception& error) {
        ShowError(wxString::FromUTF8(error.what()), this);
    }
}

void StageSettingsDialog::MoveAndWait(void (MotorMotion::*move)())
{
    if (!Validate())
        return;
    RunStageAction([move](MotorMotion& controller) {
        (controller.*move)();
        controller.WaitWithProgress("moving");
    });
}

void StageSettingsDialog::OnUpdate(wxCommandEvent& event)
{
    Validate();
    event.Skip();
}

void StageSettingsDialog::OnHome(wxCommandEvent&)
{
    MoveAndWait(&MotorMotion::Home);
}

void StageSettingsDialog::OnStop(wxCommandEvent&)
{
    RunStageAction([](MotorMotion& controller) { controller.Stop(); });
}

void StageSettingsDialog::OnGoToStartPos(wxCommandEvent&)
{
    MoveAndWait(&MotorMotion::MoveToStartPos);
}

void StageSettingsDialog::OnGoToStopPos(wxCommandEvent&)
{
    MoveAndWait(&MotorMotion::MoveToStopPos);
}

void StageSettingsDialog::OnGoToPlacePos(wxCommandEvent&)
{
    MoveAndWait(&MotorMotion::MoveToPlacePos);
}
