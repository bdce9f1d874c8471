// The OK/Cancel row that closes the settings dialogs.
#pragma once

class wxButton;
class wxSizer;
class wxStdDialogButtonSizer;
class wxWindow;

// Borrowed pointers: the buttons are child windows of the dialog, the sizer belongs to `outer`.
struct OkCancelRow {
    wxStdDialogButtonSizer* sizer;
    wxButton* ok;
    wxButton* cancel;
};

// Makes the stock OK and Cancel buttons of `dialog` in a standard button sizer, laid out for the
// platform, with OK as the default button (Enter), and adds that to `outer` with `flags` and
// `border`. GUI thread only.
OkCancelRow AddOkCancelRow(wxWindow* dialog, wxSizer* outer, int flags, int border);
