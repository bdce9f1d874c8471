// Shows a plug-in's settings dialog over a window of the host, as the scanning application does.
#include "dialog_host.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <stdexcept>

namespace {
bool g_wxStarted = false;
}

bool ShowDialogOnHostFrame(IScanner01& scanner)
{
    if (!g_wxStarted) {
        static int argc = 1;
        static char name[] = "scanhost";
        static char* argv[] = {name, nullptr};
        // A plain application object: wxEntryStart then initialises the GUI toolkit for it.
        wxApp::SetInstance(new wxApp());
        if (!wxEntryStart(argc, argv))
            throw std::runtime_error("cannot start the window system (is DISPLAY set?)");
        g_wxStarted = true;
    }
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "scanhost");
    frame->Show();
    bool accepted = false;
    try {
        accepted = scanner.ShowSettingsDialog(frame);
    } catch (...) {
        frame->Destroy();
        throw;
    }
    frame->Destroy();
    return accepted;
}

void ShutDownDialogHost()
{
    if (g_wxStarted) {
        wxEntryCleanup();
        g_wxStarted = false;
    }
}
