// Drives Halvisto's settings dialog from its own event loop, as a user would.
#include "settings_driver.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

namespace {

// Works the dialog from inside its own modal call. The hook's Enter remembers the dialog and
// queues a callback; the event loop then runs it to record what the form shows and to start the
// steps. RunNext takes one step per callback and queues itself again until the dialog has left its
// modal loop. The free functions, which the steps call, find the fields by their position among
// the dialog's windows, not by ID.
const char* const kTitle = "generic scanner settings";

// Walks depth-first in child order, so a field's index follows from the order of the dialog's
// children. With several check boxes the last one found wins.
void Collect(wxWindow* window, std::vector<wxTextCtrl*>& texts, wxCheckBox*& check)
{
    for (wxWindow* child : window->GetChildren()) {
        if (wxTextCtrl* text = dynamic_cast<wxTextCtrl*>(child))
            texts.push_back(text);
        else if (wxCheckBox* box = dynamic_cast<wxCheckBox*>(child))
            check = box;
        Collect(child, texts, check);
    }
}

struct FormControls {
    std::vector<wxTextCtrl*> texts;
    wxCheckBox* rawMode = nullptr;
};

FormControls Controls(wxDialog& dialog)
{
    FormControls controls;
    Collect(&dialog, controls.texts, controls.rawMode);
    // Non-fatal checks, because gtest's fatal ones cannot be used in a function that returns a
    // value; callers test again before they index.
    EXPECT_EQ(controls.texts.size(), 4u);
    EXPECT_NE(controls.rawMode, nullptr);
    return controls;
}

}  // namespace

FormValues ReadForm(wxDialog& dialog)
{
    FormControls c = Controls(dialog);
    FormValues values;
    if (c.texts.size() == 4 && c.rawMode) {
        values.transportDpi = c.texts[0]->GetValue().ToStdString();
        values.ccdDpi = c.texts[1]->GetValue().ToStdString();
        values.host = c.texts[2]->GetValue().ToUTF8().data();
        values.lineCount = c.texts[3]->GetValue().ToStdString();
        values.rawMode = c.rawMode->GetValue();
    }
    return values;
}

void WriteForm(wxDialog& dialog, const FormValues& values)
{
    FormControls c = Controls(dialog);
    if (c.texts.size() != 4 || !c.rawMode)
        return;
    // ChangeValue, unlike SetValue, sends no text event, so handlers for typing do not run.
    c.texts[0]->ChangeValue(values.transportDpi);
    c.texts[1]->ChangeValue(values.ccdDpi);
    c.texts[2]->ChangeValue(wxString::FromUTF8(values.host.c_str()));
    c.texts[3]->ChangeValue(values.lineCount);
    c.rawMode->SetValue(values.rawMode);
}

void Press(wxDialog& dialog, int buttonId)
{
    wxWindow* button = dialog.FindWindow(buttonId);
    ASSERT_NE(button, nullptr);
    wxCommandEvent event(wxEVT_BUTTON, buttonId);
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

void PressEscape(wxDialog& dialog)
{
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = WXK_ESCAPE;
    event.SetEventObject(&dialog);
    dialog.ProcessWindowEvent(event);
}

void CloseWindow(wxDialog& dialog)
{
    dialog.Close();
}

void LoseFocus(wxDialog& dialog, int field)
{
    FormControls c = Controls(dialog);
    ASSERT_EQ(c.texts.size(), 4u);
    wxFocusEvent event(wxEVT_KILL_FOCUS, c.texts[field]->GetId());
    event.SetEventObject(c.texts[field]);
    c.texts[field]->ProcessWindowEvent(event);
}

SettingsDialogDriver::SettingsDialogDriver(std::vector<Step> steps) : m_steps(steps.begin(), steps.end())
{
    Register();
}

int SettingsDialogDriver::Enter(wxDialog* dialog)
{
    if (dynamic_cast<wxMessageDialogBase*>(dialog)) {
        ++m_messageBoxes;
        // Any result but wxID_NONE becomes ShowModal's return value, and the box never appears.
        return wxID_OK;
    }
    if (dialog->GetTitle() != kTitle)
        return wxID_NONE;
    ++m_settingsDialogs;
    m_open = dialog;
    // The dialog is not on screen yet; the queued call waits for an event loop to run it.
    wxTheApp->CallAfter([this] {
        if (m_open)
            m_shown = ReadForm(*m_open);
        RunNext();
    });
    return wxID_NONE;
}

void SettingsDialogDriver::Exit(wxDialog* dialog)
{
    if (dialog == m_open)
        m_open = nullptr;
}

// Steps left over when a dialog closes stay queued, and the next settings dialog carries on with
// them.
void SettingsDialogDriver::RunNext()
{
    // A dialog that has ended its modal loop may still be open until the loop returns.
    if (!m_open || !m_open->IsModal())
        return;
    if (m_steps.empty()) {
        ADD_FAILURE() << "the settings dialog is still open after the last step";
        // Ends the modal loop, which would otherwise keep the test waiting.
        Press(*m_open, wxID_CANCEL);
        return;
    }
    Step step = m_steps.front();
    m_steps.pop_front();
    step(*m_open);
    wxTheApp->CallAfter([this] { RunNext(); });
}

// The driver must exist before the dialog opens, since its constructor registers the hook. If OK
// leaves the dialog open, the next RunNext finds no step, fails the test and cancels.
void ApplySettings(IScanner01& scanner, const std::string& host, int lineCount)
{
    SettingsDialogDriver driver({[&](wxDialog& dialog) {
        FormValues values = ReadForm(dialog);
        values.host = host;
        values.lineCount = std::to_string(lineCount);
        WriteForm(dialog, values);
        Press(dialog, wxID_OK);
    }});
    EXPECT_TRUE(scanner.ShowSettingsDialog(nullptr));
    EXPECT_EQ(driver.messageBoxes(), 0);
}
