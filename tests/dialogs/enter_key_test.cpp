// Enter in a text field confirms every settings dialog: each plug-in's own dialog, shown through the
// loaded plug-in, ends with OK when Enter is pressed in one of its fields.
#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin_library.h"
#include "test_paths.h"
#include "wx_fixture.h"

namespace {

// The first text field of the form that is on screen.
wxTextCtrl* VisibleField(wxWindow* root)
{
    for (wxWindow* child : root->GetChildren()) {
        wxTextCtrl* field = dynamic_cast<wxTextCtrl*>(child);
        if (field && field->IsShownOnScreen())
            return field;
        if (wxTextCtrl* below = VisibleField(child))
            return below;
    }
    return nullptr;
}

TEST(SettingsDialogs, EnterInAFieldConfirmsTheDialog)
{
    // The stage plug-ins save their settings when deleted and list their serial ports when created.
    TempDir dir;
    ScopedEnv programData("PROGRAMDATA", dir.path().c_str());
    ScopedEnv serialDir("SCANNER_SERIAL_DIR", dir.path().c_str());
    for (const char* plugin : {"Ferrolin", "Corvelle", "Halvisto", "Lintaro"}) {
        SCOPED_TRACE(plugin);
        PluginLibrary library(PluginPath(plugin), false);
        std::unique_ptr<IScanner01> scanner = library.CreateScanner();
        ReturnCodeRecorder codes;
        bool stayedOpen = false;
        WithModalDialog([](wxDialog&) { return true; },
                        [&](wxDialog& dialog) {
                            // Lintaro's fields are on its first page; the other page is in front.
                            for (wxWindow* child : dialog.GetChildren())
                                if (wxNotebook* notebook = dynamic_cast<wxNotebook*>(child))
                                    notebook->SetSelection(0);
                            Settle(100);
                            wxTextCtrl* field = VisibleField(&dialog);
                            ASSERT_NE(field, nullptr) << "no text field on screen";
                            PressEnter(field);
                            // The toolkit shows the button pressed for a moment before it clicks it.
                            for (int i = 0; i < 250 && dialog.IsModal(); ++i)
                                Settle(20);
                            if (dialog.IsModal()) {
                                stayedOpen = true;
                                dialog.EndModal(wxID_CANCEL);
                            }
                        });
        const bool accepted = scanner->ShowSettingsDialog(nullptr);
        EXPECT_FALSE(stayedOpen) << "Enter left the dialog open";
        EXPECT_EQ(codes.codes(), std::vector<int>{wxID_OK});
        EXPECT_TRUE(accepted);
    }
}

}  // namespace
