// Lintaro loaded through dlopen in a process whose window system the test fixture started, with
// helpers that find the camera-link dialog's parts while it runs modally.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IScanner01.h"
#include "wx_fixture.h"

class wxDialog;
class wxNotebook;
class wxPropertyGrid;
class wxWindow;

// The plug-in stays loaded for the whole test program, as it does in a host.
IScanner01& LintaroScanner();

// Runs `action` on the modal camera-link dialog once ShowSettingsDialog has shown it; fails the test
// when no such dialog is shown.
void WithDialog(const std::function<void(wxDialog&)>& action);

// Every window below `root`, depth first in creation order.
std::vector<wxWindow*> Descendants(wxWindow* root);
// The first descendant of the given class, or null.
template <typename T>
T* FindFirst(wxWindow* root)
{
    for (wxWindow* window : Descendants(root))
        if (T* found = dynamic_cast<T*>(window))
            return found;
    return nullptr;
}
// The descendants of the given class.
template <typename T>
std::vector<T*> FindAll(wxWindow* root)
{
    std::vector<T*> found;
    for (wxWindow* window : Descendants(root))
        if (T* typed = dynamic_cast<T*>(window))
            found.push_back(typed);
    return found;
}

// Everything the user can change in the dialog, as text: fields, boxes, choices, the page in front
// and the property values.
std::vector<std::string> FormContents(wxDialog& dialog);
