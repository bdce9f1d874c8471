// What this wxWidgets does with the property grid's cell flags on the camera-link page: vertical
// centring beside wxEXPAND keeps the grid at the height it had before its properties were added.
#include <gtest/gtest.h>

#include <iostream>

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "lintaro_fixture.h"
#include "wx_fixture.h"

namespace {

std::vector<std::string> g_asserts;

void RecordAssert(const wxString&, int, const wxString&, const wxString& cond, const wxString& msg)
{
    g_asserts.push_back(cond.ToStdString() + " -- " + msg.ToStdString());
}

struct Outcome {
    int visible;
    std::vector<std::string> asserts;
};

// The camera-link page's layout at the dialog's size, with the grid's cell given `flags`, filled with
// seven properties after the layout, as the dialog does; counts the properties wholly in view.
Outcome LayOut(int flags)
{
    g_asserts.clear();
    wxAssertHandler_t previous = wxSetAssertHandler(RecordAssert);
    wxDialog* dialog = new wxDialog(nullptr, wxID_ANY, "", wxDefaultPosition, wxSize(578, 643));
    wxBoxSizer* dialogSizer = new wxBoxSizer(wxVERTICAL);
    wxNotebook* notebook = new wxNotebook(dialog, wxID_ANY);
    wxPanel* page = new wxPanel(notebook, wxID_ANY);
    wxFlexGridSizer* cells = new wxFlexGridSizer(0, 2, 0, 0);
    cells->AddGrowableCol(1, 0);
    cells->AddGrowableRow(1, 0);
    cells->SetFlexibleDirection(wxBOTH);
    cells->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_ALL);
    cells->Add(new wxStaticText(page, wxID_ANY, "driver"), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    const wxString drivers[] = {"MatrixVision", "Matrox"};
    cells->Add(new wxChoice(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, drivers), 0, wxALL | wxEXPAND, 5);
    cells->Add(new wxStaticText(page, wxID_ANY, "properties"), 0, wxALL, 5);
    wxPropertyGrid* grid = new wxPropertyGrid(page, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                              wxPG_AUTO_SORT | wxPG_SPLITTER_AUTO_CENTER, wxEmptyString);
    cells->Add(grid, 1, flags, 5);
    page->SetSizer(cells);
    page->Layout();
    cells->Fit(page);
    notebook->AddPage(page, "camera link", true);
    dialogSizer->Add(notebook, 1, wxEXPAND | wxALL, 5);
    dialog->SetSizer(dialogSizer);
    dialog->Layout();
    for (const char* label : {"A", "B", "C", "D", "E", "F", "G"})
        grid->Append(new wxIntProperty(label, wxPG_LABEL, 1));
    dialog->Show();
    // The toolkit sizes the window after it is mapped, which a loaded machine may delay.
    for (int i = 0; i < 60 && grid->GetClientSize().y <= 0; ++i)
        Settle(50);
    Settle(100);

    const wxRect inView(wxPoint(0, 0), grid->GetClientSize());
    Outcome outcome{0, {}};
    for (wxPropertyGridIterator it = grid->GetIterator(); !it.AtEnd(); ++it)
        outcome.visible += inView.Contains(grid->GetPropertyRect(*it, *it));
    dialog->Destroy();
    Settle(20);
    wxSetAssertHandler(previous);
    outcome.asserts = g_asserts;
    return outcome;
}

TEST(LintaroGridLayout, CentringBesideExpandHidesPropertiesAndExpandAloneShowsAll)
{
    const Outcome centred = LayOut(wxALL | wxALIGN_CENTER_VERTICAL | wxEXPAND);
    const Outcome expanded = LayOut(wxALL | wxEXPAND);
    EXPECT_GT(centred.visible, 0);
    EXPECT_LT(centred.visible, 7) << centred.visible << " of 7 in view";
    EXPECT_EQ(expanded.visible, 7);
    EXPECT_TRUE(expanded.asserts.empty()) << expanded.asserts.front();
    for (const std::string& text : centred.asserts)
        std::cout << "centred layout asserted: " << text << "\n";
    std::cout << "centred layout: " << centred.visible << " of 7 properties in view\n";
}

}  // namespace
