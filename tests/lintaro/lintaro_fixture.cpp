// Loads Lintaro once and finds the parts of its camera-link dialog while the dialog runs.
#include "lintaro_fixture.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textctrl.h>

#include "plugin_library.h"
#include "test_paths.h"

IScanner01& LintaroScanner()
{
    // Never released: the plug-in is built to stay loaded, and the scanner dies with the process.
    static PluginLibrary* library = new PluginLibrary(PluginPath("Lintaro"), false);
    static IScanner01* scanner = library->CreateScanner().release();
    return *scanner;
}

void WithDialog(const std::function<void(wxDialog&)>& action)
{
    WithModalDialog([](wxDialog& dialog) { return FindFirst<wxPropertyGrid>(&dialog) != nullptr; }, action);
}

std::vector<wxWindow*> Descendants(wxWindow* root)
{
    std::vector<wxWindow*> all;
    for (wxWindow* child : root->GetChildren()) {
        all.push_back(child);
        for (wxWindow* below : Descendants(child))
            all.push_back(below);
    }
    return all;
}

std::vector<std::string> FormContents(wxDialog& dialog)
{
    std::vector<std::string> contents;
    for (wxWindow* window : Descendants(&dialog)) {
        if (wxTextCtrl* text = dynamic_cast<wxTextCtrl*>(window)) {
            // The property grid's own editor is a text control too; only the form's fields count.
            if (!dynamic_cast<wxPropertyGrid*>(text->GetParent()))
                contents.push_back("text " + text->GetValue().ToStdString());
        } else if (wxCheckBox* check = dynamic_cast<wxCheckBox*>(window)) {
            contents.push_back(std::string("check ") + (check->GetValue() ? "1" : "0"));
        } else if (wxChoice* choice = dynamic_cast<wxChoice*>(window)) {
            contents.push_back("choice " + std::to_string(choice->GetCount()) + " " +
                               std::to_string(choice->GetSelection()));
        } else if (wxNotebook* notebook = dynamic_cast<wxNotebook*>(window)) {
            contents.push_back("page " + std::to_string(notebook->GetSelection()));
        } else if (wxPropertyGrid* grid = dynamic_cast<wxPropertyGrid*>(window)) {
            for (wxPropertyGridIterator it = grid->GetIterator(); !it.AtEnd(); ++it)
                contents.push_back("property " + (*it)->GetName().ToStdString() + "=" +
                                   (*it)->GetValueAsString().ToStdString());
        }
    }
    return contents;
}
