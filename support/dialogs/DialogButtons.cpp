// The settings dialogs' OK/Cancel row.
#include "DialogButtons.h"

#include <wx/button.h>
#include <wx/sizer.h>

OkCancelRow AddOkCancelRow(wxWindow* dialog, wxSizer* outer, int flags, int border)
{
    OkCancelRow row;
    row.sizer = new wxStdDialogButtonSizer();
    row.ok = new wxButton(dialog, wxID_OK);
    // Enter in a field confirms the dialog, as in every other dialog of the desktop.
    row.ok->SetDefault();
    row.sizer->AddButton(row.ok);
    row.cancel = new wxButton(dialog, wxID_CANCEL);
    row.sizer->AddButton(row.cancel);
    row.sizer->Realize();
    outer->Add(row.sizer, 0, flags, border);
    return row;
}
