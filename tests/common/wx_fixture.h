// Window-system support for the dialog tests: one wx start per process (every test skipped cleanly
// when there is no display), asserts as test failures, recorded message boxes and return codes,
// button clicks, the Enter key and a screenshot helper.
#pragma once

#include <wx/modalhook.h>

#include <functional>
#include <string>
#include <vector>

class wxWindow;

// Every wx assertion raised while this process runs fails the current test (installed at start-up).
// Message boxes shown while a recorder lives are recorded and answered with OK instead of being shown.
class MessageBoxRecorder : public wxModalDialogHook {
public:
    struct Box {
        std::string message;
        std::string caption;
        long style;
        bool hasParent;
    };
    MessageBoxRecorder() { Register(); }
    const std::vector<Box>& boxes() const { return m_boxes; }
    void clear() { m_boxes.clear(); }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    std::vector<Box> m_boxes;
};

// Records how each modal dialog ended (its return code) while it lives. GUI thread only.
class ReturnCodeRecorder : public wxModalDialogHook {
public:
    ReturnCodeRecorder() { Register(); }
    const std::vector<int>& codes() const { return m_codes; }

protected:
    int Enter(wxDialog*) override { return wxID_NONE; }
    void Exit(wxDialog* dialog) override;

private:
    std::vector<int> m_codes;
};

// Runs the dialog modally; `whileOpen` runs inside its loop, and the dialog is cancelled after it
// unless it has ended. Returns ShowModal's result.
int RunModal(wxDialog& dialog, const std::function<void()>& whileOpen);
// Once the event loop runs again (inside the next modal loop), runs `action` on the first modal
// dialog that `matches`; fails the test when there is none.
void WithModalDialog(const std::function<bool(wxDialog&)>& matches, const std::function<void(wxDialog&)>& action);
// Sends a button click the way wxWidgets does: to the button, from where it propagates.
void Click(wxWindow* button);
// Gives `window` the focus of its top-level window and presses Enter there: the key event goes to the
// top-level window, which hands it to its focused control, as the toolkit does with a real key.
void PressEnter(wxWindow* window);
// Runs the event loop briefly so pending paints and size events are handled.
void Settle(int milliseconds = 100);
// Saves what the window draws (whatever covers it on screen) as a PNG; false when nothing was drawn.
bool SaveScreenshot(wxWindow* window, const std::string& path);
