// Sets up wxWidgets' property grid library in a host whose toolkit started before the grid was loaded.
#include "PropertyGridLibrary.h"

#include <algorithm>

#include <wx/module.h>
#include <wx/propgrid/propgrid.h>

namespace {

// Reaches the toolkit's list of modules, which only module classes may see. Never instantiated.
class ToolkitModules : public wxModule {
public:
    // wxPGInitResourceModule initialises the grid's module through wxModule::InitializeModules, and
    // that leaves in the toolkit's list only the modules it initialised just then: every module the
    // toolkit started with would drop out and never be cleaned up when the toolkit ends. The earlier
    // modules are put back in front, so clean-up runs in reverse order of initialisation as usual.
    static void InitPropertyGridKeepingTheOthers()
    {
        wxModuleList modules = ms_modules;
        wxPGInitResourceModule();
        for (wxModule* module : ms_modules)
            if (std::find(modules.begin(), modules.end(), module) == modules.end())
                modules.push_back(module);
        ms_modules = modules;
    }
};

}  // namespace

// A toolkit that has not started yet sets the grid up itself when it starts, as it does every module
// loaded by then; doing it before would leave one more grid module that nothing cleans up. Once set
// up, the grid's global settings exist, and a second set-up would register yet another module.
void PreparePropertyGridLibrary()
{
    if (!wxModule::AreInitialized() || wxPGGlobalVars)
        return;
    ToolkitModules::InitPropertyGridKeepingTheOthers();
}
