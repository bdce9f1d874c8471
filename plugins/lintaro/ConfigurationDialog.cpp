// Builds the camera-link configuration form and connects its stage buttons to the handler slots.
#include "ConfigurationDialog.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/propgrid/propgrid.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "DialogButtons.h"

namespace {
const int kBorder = 5;
// Pixels per scroll step of the motion page.
const int kScrollStep = 5;
}

ConfigurationDialog::ConfigurationDialog(const wxString& title, const wxPoint& pos, const wxSize& size)
    : wxDialog(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_DIALOG_STYLE)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    wxBoxSizer* dialogSizer = new wxBoxSizer(wxVERTICAL);
    m_notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    BuildMotionPage();
    BuildCameraLinkPage();
    dialogSizer->Add(m_notebook, 1, wxEXPAND | wxALL, kBorder);

    const OkCancelRow buttons = AddOkCancelRow(this, dialogSizer, wxEXPAND | wxALL, kBorder);
    m_buttonSizer = buttons.sizer;
    m_okButton = buttons.ok;
    m_cancelButton = buttons.cancel;

    // Not fitted: the dialog keeps the size its owner asks for.
    SetSizer(dialogSizer);
    Layout();
    Centre(wxBOTH);

    for (const StageButtonRoute& route : StageButtonRoutes())
        route.button->Connect(wxEVT_BUTTON, route.handler, nullptr, this);
}

ConfigurationDialog::~ConfigurationDialog()
{
    for (const StageButtonRoute& route : StageButtonRoutes())
        route.button->Disconnect(wxEVT_BUTTON, route.handler, nullptr, this);
}

// In connection order; each handler is reached through its virtual slot.
std::array<ConfigurationDialog::StageButtonRoute, 6> ConfigurationDialog::StageButtonRoutes() const
{
    return {{
        {m_updateButton, wxCommandEventHandler(ConfigurationDialog::OnUpdate)},
        {m_homeButton, wxCommandEventHandler(ConfigurationDialog::OnHome)},
        {m_stopButton, wxCommandEventHandler(ConfigurationDialog::OnStop)},
        {m_goToStartPosButton, wxCommandEventHandler(ConfigurationDialog::OnGoToStartPos)},
        {m_goToStopPosButton, wxCommandEventHandler(ConfigurationDialog::OnGoToStopPos)},
        {m_goToPlacePosButton, wxCommandEventHandler(ConfigurationDialog::OnGoToPlacePos)},
    }};
}

// The stage form's four boxes on a page of their own; the page has no scan-mode radio box. The boxes
// need more room than the dialog's fixed size leaves the page on some desktops (GTK: 606 x 646), so the
// page scrolls rather than cut its last rows and right edge off.
void ConfigurationDialog::BuildMotionPage()
{
    wxScrolledWindow* page = new wxScrolledWindow(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                  wxTAB_TRAVERSAL | wxHSCROLL | wxVSCROLL, "Motion control");
    m_motionPanel = page;
    wxBoxSizer* pageSizer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    BuildStageSettingsBoxes(m_motionPanel, column, *this);
    pageSizer->Add(column, 1, wxEXPAND, kBorder);
    m_motionPanel->SetSizer(pageSizer);
    m_motionPanel->Layout();
    // The page's scrollable area takes the boxes' size; the notebook gives the page its visible size.
    pageSizer->FitInside(m_motionPanel);
    page->SetScrollRate(kScrollStep, kScrollStep);
    m_notebook->AddPage(m_motionPanel, "motion control", false);
}

void ConfigurationDialog::BuildCameraLinkPage()
{
    m_cameraLinkPanel = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_cameraLinkSizer = new wxFlexGridSizer(0, 2, 0, 0);
    m_cameraLinkSizer->AddGrowableCol(1, 0);
    m_cameraLinkSizer->AddGrowableRow(1, 0);
    m_cameraLinkSizer->SetFlexibleDirection(wxBOTH);
    m_cameraLinkSizer->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_ALL);

    m_driverLabel = new wxStaticText(m_cameraLinkPanel, wxID_ANY, "driver", wxDefaultPosition, wxDefaultSize, 0);
    m_driverLabel->Wrap(-1);
    m_cameraLinkSizer->Add(m_driverLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);

    const wxString drivers[] = {"MatrixVision", "Matrox", "SiliconSoftware", "National Instruments"};
    m_driverChoice = new wxChoice(m_cameraLinkPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  WXSIZEOF(drivers), drivers, 0);
    m_driverChoice->SetSelection(0);
    m_cameraLinkSizer->Add(m_driverChoice, 0, wxALL | wxEXPAND, kBorder);

    m_propertiesLabel = new wxStaticText(m_cameraLinkPanel, wxID_ANY, "properties", wxDefaultPosition,
                                         wxDefaultSize, 0);
    m_propertiesLabel->Wrap(-1);
    m_cameraLinkSizer->Add(m_propertiesLabel, 0, wxALL, kBorder);

    m_propertyGrid = new wxPropertyGrid(m_cameraLinkPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxPG_AUTO_SORT | wxPG_SPLITTER_AUTO_CENTER, wxEmptyString);
    m_propertyGrid->SetExtraStyle(wxPG_EX_HELP_AS_TOOLTIPS);
    // The grid fills its cell in both directions: with vertical centring beside wxEXPAND, wxWidgets 3.2
    // keeps the grid at its first best height, which hides the last properties.
    m_cameraLinkSizer->Add(m_propertyGrid, 1, wxALL | wxEXPAND, kBorder);

    m_cameraLinkPanel->SetSizer(m_cameraLinkSizer);
    m_cameraLinkPanel->Layout();
    m_cameraLinkSizer->Fit(m_cameraLinkPanel);
    m_notebook->AddPage(m_cameraLinkPanel, "camera link", true);
}
