// Drives Halvisto's settings dialog as a user would: fills its fields and presses its buttons while it
// runs modally, and answers (and counts) the message boxes it raises.
#pragma once

#include <wx/modalhook.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "IScanner01.h"

class wxDialog;

// The texts of the four fields and the check box, in the order the form shows them.
struct FormValues {
    std::string transportDpi;
    std::string ccdDpi;
    std::string host;  // UTF-8
    std::string lineCount;
    bool rawMode = false;
};

FormValues ReadForm(wxDialog& dialog);
void WriteForm(wxDialog& dialog, const FormValues& values);
// A button click as wxWidgets sends it (wxID_OK, wxID_CANCEL).
void Press(wxDialog& dialog, int buttonId);
void PressEscape(wxDialog& dialog);
// The window's close box.
void CloseWindow(wxDialog& dialog);
// The focus leaving a text field (0 transport dpi, 1 CCD dpi, 2 host, 3 line count).
void LoseFocus(wxDialog& dialog, int field);

// While it lives, the settings dialog ("generic scanner settings") runs its steps one after the other
// from its event loop. Message boxes are not shown: they are counted and answered with OK. A dialog
// still open when the steps run out is cancelled and fails the test. GUI thread only.
class SettingsDialogDriver : public wxModalDialogHook {
public:
    using Step = std::function<void(wxDialog&)>;
    explicit SettingsDialogDriver(std::vector<Step> steps);

    int messageBoxes() const { return m_messageBoxes; }
    int settingsDialogs() const { return m_settingsDialogs; }
    // What the form showed when it opened.
    const FormValues& shown() const { return m_shown; }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    void RunNext();

    std::deque<Step> m_steps;
    wxDialog* m_open = nullptr;
    int m_messageBoxes = 0;
    int m_settingsDialogs = 0;
    FormValues m_shown;
};

// Sets Halvisto's settings through its dialog and OK; the other fields keep what the form shows.
// Fails the test unless the dialog accepted them.
void ApplySettings(IScanner01& scanner, const std::string& host, int lineCount);
