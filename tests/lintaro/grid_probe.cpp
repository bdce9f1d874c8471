// A module that uses the property grid library the plain way, without any guard, so the tests can
// show what the library itself does when it arrives in a running host.
#include <wx/frame.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>

extern "C" __attribute__((visibility("default"))) void probe_setup()
{
    wxPGInitResourceModule();
}

extern "C" __attribute__((visibility("default"))) void probe_grid()
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "probe");
    wxPropertyGrid* grid = new wxPropertyGrid(frame, wxID_ANY);
    grid->Append(new wxIntProperty("IntProperty", wxPG_LABEL, 1));
    frame->Destroy();
}
