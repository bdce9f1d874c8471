// Window-system support for the dialog tests: one wx start per process, asserts as test failures,
// recorded message boxes, button clicks and a screenshot helper.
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

// Runs the dialog modally; `whileOpen` runs inside its loop, and the dialog is cancelled after it
// unless it has ended. Returns ShowModal's result.
int RunModal(wxDialog& dialog, const std::function<void()>& whileOpen);
// Sends a button click the way wxWidgets does: to the button, from where it propagates.
void Click(wxWindow* button);
// Runs the event loop briefly so pending paints and size events are handled.
void Settle(int milliseconds = 100);
// Saves what the window draws (whatever covers it on screen) as a PNG; false when nothing was drawn.
bool SaveScreenshot(wxWindow* window, const std::string& path);
