// A host process for the property-grid life-cycle tests. It links the window system but not the
// property grid, like the scanning application, and runs its commands in order:
//   start        start wxWidgets (wxEntryStart)
//   load         load the plug-in given as the first argument and create its scanner
//   open         the scanner's Open
//   dialog       the scanner's settings dialog over a host frame, closed with OK once shown
//   unload       delete the scanner and unload the plug-in
//   stop         end wxWidgets (wxEntryCleanup)
//   globals      print the property grid's global-settings pointer ("0" when not set up)
//   modules      print wxWidgets' registered modules: those of the toolkit, those of the property
//                grid, and the last property-grid module's address
//   probe-load   load the probe module given as the second argument (plain dlopen, unloadable)
//   probe-setup  the probe's unconditional set-up of the property grid library
//   probe-grid   the probe builds a property grid in a frame
//   probe-unload unload the probe module
// Prints one line per command and "host: done" before a normal exit.
#include <dlfcn.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/module.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "plugin_library.h"

namespace {

const void* PropertyGridGlobals()
{
    void* library = dlopen("libwx_gtk3u_propgrid-3.2.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return nullptr;
    void* const* globals = static_cast<void* const*>(dlsym(library, "wxPGGlobalVars"));
    const void* value = globals ? *globals : nullptr;
    dlclose(library);
    return value;
}

// Reads wxWidgets' module list; never instantiated.
class ModuleList : public wxModule {
public:
    // "<modules of the toolkit> <property grid modules> <the last property grid module>"
    static std::string Describe()
    {
        int toolkit = 0;
        int grid = 0;
        const void* last = nullptr;
        for (wxModule* module : ms_modules) {
            if (wxString(module->GetClassInfo()->GetClassName()).StartsWith("wxPG")) {
                ++grid;
                last = module;
            } else {
                ++toolkit;
            }
        }
        char text[96];
        std::snprintf(text, sizeof text, "%d %d %p", toolkit, grid, last);
        return text;
    }
};

void CallProbe(void* probe, const char* name)
{
    void (*function)() = probe ? reinterpret_cast<void (*)()>(dlsym(probe, name)) : nullptr;
    if (!function) {
        std::fprintf(stderr, "host: the probe lacks %s\n", name);
        std::exit(3);
    }
    function();
}

bool ShowDialog(IScanner01& scanner)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "host window");
    frame->Show();
    wxTheApp->CallAfter([] {
        for (wxWindow* window : wxTopLevelWindows) {
            wxDialog* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog && dialog->IsModal()) {
                std::printf("host: dialog shown, parent %s\n", dialog->GetParent() ? "set" : "none");
                dialog->EndModal(wxID_OK);
                return;
            }
        }
        std::printf("host: no modal dialog\n");
    });
    const bool result = scanner.ShowSettingsDialog(frame);
    frame->Destroy();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: grid_host PLUGIN PROBE COMMAND...\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::unique_ptr<PluginLibrary> library;
    std::unique_ptr<IScanner01> scanner;
    void* probe = nullptr;
    int wxArgc = 1;
    char name[] = "grid_host";
    char* wxArgv[] = {name, nullptr};
    for (int i = 3; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "start") {
            wxApp::SetInstance(new wxApp());
            if (!wxEntryStart(wxArgc, wxArgv)) {
                std::fprintf(stderr, "host: cannot start the window system\n");
                return 3;
            }
        } else if (command == "load") {
            library.reset(new PluginLibrary(argv[1], false));
            scanner = library->CreateScanner();
        } else if (command == "open") {
            scanner->Open();
        } else if (command == "dialog") {
            std::printf("host: dialog returned %s\n", ShowDialog(*scanner) ? "true" : "false");
        } else if (command == "unload") {
            scanner.reset();
            library.reset();
        } else if (command == "stop") {
            wxEntryCleanup();
        } else if (command == "globals") {
            std::printf("host: globals %p\n", PropertyGridGlobals());
            continue;
        } else if (command == "modules") {
            std::printf("host: modules %s\n", ModuleList::Describe().c_str());
            continue;
        } else if (command == "probe-load") {
            probe = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
            if (!probe) {
                std::fprintf(stderr, "host: %s\n", dlerror());
                return 3;
            }
        } else if (command == "probe-setup") {
            CallProbe(probe, "probe_setup");
        } else if (command == "probe-grid") {
            CallProbe(probe, "probe_grid");
        } else if (command == "probe-unload") {
            dlclose(probe);
            probe = nullptr;
        } else {
            std::fprintf(stderr, "host: unknown command %s\n", command.c_str());
            return 2;
        }
        std::printf("host: %s done\n", command.c_str());
    }
    std::printf("host: done\n");
    return 0;
}
