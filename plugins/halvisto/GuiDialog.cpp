// Halvisto's settings form: builds the "capture" and "source" boxes, the buttons and the validators.
#include "GuiDialog.h"

#include <wx/statbox.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "DialogButtons.h"
#include "IntegerRangeValidator.h"
#include "TransferSize.h"

namespace {
// Resolutions beyond this are typing errors, not scanners.
const int kMaxDpi = 100000;
}  // namespace

// Each control's validator holds the address of one data member. wxWidgets copies the members into
// the controls when the dialog is initialised for showing, and back once OK has validated every
// field. A caller therefore sets the members after construction and before showing. The
// resolutions start at 0, which their validators refuse, so they need a value first.
GuiDialog::GuiDialog(wxWindow* parent, const wxString& title, const wxPoint& position, const wxSize& size)
    : wxDialog(parent, wxID_ANY, title, position, size, wxCAPTION | wxCLOSE_BOX),
      m_transportDpi(0),
      m_ccdDpi(0),
      m_lineCount(0),
      m_rawMode(false)
{
    // The fields are children of the two static boxes, not of the dialog itself, so validation and
    // transfer must descend below the direct children to reach them.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_VALIDATE_RECURSIVELY);
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    wxBoxSizer* mainSizer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* innerSizer = new wxBoxSizer(wxVERTICAL);

    wxStaticBoxSizer* captureSizer = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "capture"), wxHORIZONTAL);
    wxStaticBox* captureBox = captureSizer->GetStaticBox();
    // Zero rows means as many as needed: cells fill left to right, two a row, so the order of the
    // Add calls pairs each label with its field.
    wxFlexGridSizer* captureGrid = new wxFlexGridSizer(0, 2, 0, 0);
    captureGrid->SetFlexibleDirection(wxBOTH);
    captureGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);

    m_transportDpiLabel = new wxStaticText(captureBox, 1000, "transport resolution (dpi):");
    m_transportDpiLabel->Wrap(-1);
    captureGrid->Add(m_transportDpiLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The control keeps a clone of this temporary validator, and the clone still points at the
    // member. With the range 1 to 100000, "0" and "100001" keep the dialog open with a message,
    // while " 300 " is stored as 300.
    m_transportDpiText = new wxTextCtrl(captureBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                        CIntegerRangeValidator(&m_transportDpi, 1, kMaxDpi,
                                                               "transport resolution (dpi)"));
    captureGrid->Add(m_transportDpiText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_ccdDpiLabel = new wxStaticText(captureBox, wxID_ANY, "CCD resolution (dpi):");
    m_ccdDpiLabel->Wrap(-1);
    captureGrid->Add(m_ccdDpiLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_ccdDpiText = new wxTextCtrl(captureBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                  CIntegerRangeValidator(&m_ccdDpi, 1, kMaxDpi, "CCD resolution (dpi)"));
    captureGrid->Add(m_ccdDpiText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_captureFiller = new wxStaticText(captureBox, wxID_ANY, wxEmptyString);
    m_captureFiller->Wrap(-1);
    captureGrid->Add(m_captureFiller, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    captureSizer->Add(captureGrid, 1, wxEXPAND, 5);
    innerSizer->Add(captureSizer, 0, wxEXPAND | wxALL, 5);

    wxStaticBoxSizer* sourceSizer = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "source"), wxHORIZONTAL);
    wxStaticBox* sourceBox = sourceSizer->GetStaticBox();
    wxFlexGridSizer* sourceGrid = new wxFlexGridSizer(0, 2, 0, 0);
    // Column 1, the second, takes the spare width, which lets the expanding camera field grow with
    // the box.
    sourceGrid->AddGrowableCol(1);
    sourceGrid->SetFlexibleDirection(wxBOTH);
    sourceGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);

    m_logicalCameraLabel = new wxStaticText(sourceBox, wxID_ANY, "logical camera");
    m_logicalCameraLabel->Wrap(-1);
    sourceGrid->Add(m_logicalCameraLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The filter refuses non-ASCII characters but accepts an empty text, since wxFILTER_EMPTY is
    // not set.
    m_logicalCameraText = new wxTextCtrl(sourceBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                         wxTextValidator(wxFILTER_ASCII, &m_logicalCamera));
    sourceGrid->Add(m_logicalCameraText, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_lineCountLabel = new wxStaticText(sourceBox, wxID_ANY, "# of lines to scan");
    m_lineCountLabel->Wrap(-1);
    sourceGrid->Add(m_lineCountLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Unlike the resolutions, the line count may be 0.
    m_lineCountText = new wxTextCtrl(sourceBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                     CIntegerRangeValidator(&m_lineCount, 0, kMaxLineCount,
                                                            "# of lines to scan"));
    sourceGrid->Add(m_lineCountText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Fills the label column of the last row, so that the check box lands under the fields.
    m_sourceFiller = new wxStaticText(sourceBox, wxID_ANY, wxEmptyString);
    m_sourceFiller->Wrap(-1);
    sourceGrid->Add(m_sourceFiller, 0, wxALL, 5);
    m_rawModeCheck = new wxCheckBox(sourceBox, wxID_ANY, "switch camera to RAW mode first", wxDefaultPosition,
                                    wxDefaultSize, 0, wxGenericValidator(&m_rawMode));
    m_rawModeCheck->SetValue(true);
    sourceGrid->Add(m_rawModeCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    sourceSizer->Add(sourceGrid, 1, wxEXPAND, 5);
    // Proportion 1 gives this box the spare height; the capture box, with 0, keeps its own.
    innerSizer->Add(sourceSizer, 1, wxEXPAND | wxALL, 5);

    mainSizer->Add(innerSizer, 1, wxEXPAND, 5);

    const OkCancelRow buttons = AddOkCancelRow(this, mainSizer, wxALL, 5);
    m_buttonSizer = buttons.sizer;
    m_okButton = buttons.ok;
    m_cancelButton = buttons.cancel;

    // The dialog now owns the whole sizer tree, and it destroys its child windows itself, so the
    // destructor deletes neither. Nothing is fitted to the contents: Layout works within the size
    // the caller passed.
    SetSizer(mainSizer);
    Layout();
    // Centring on both axes replaces the position given to the constructor.
    Centre(wxBOTH);

    // OnClose is virtual, so a derived class's override is what runs. The base version skips the
    // event, which leaves the closing to wxDialog's own handling.
    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(GuiDialog::OnClose));
}

GuiDialog::~GuiDialog()
{
    // Disconnect finds the entry by event type and handler, so both must match the Connect call.
    Disconnect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(GuiDialog::OnClose));
}
