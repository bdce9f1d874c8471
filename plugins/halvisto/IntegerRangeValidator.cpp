// A whole-number validator for a text field that refuses, with a message, what is not in its range.
#include "IntegerRangeValidator.h"

#include <wx/msgdlg.h>
#include <wx/textentry.h>
#include <wx/window.h>

CIntegerRangeValidator::CIntegerRangeValidator(int* value, int minimum, int maximum, const wxString& fieldName)
    : wxIntegerValidator<int>(value), m_minimum(minimum), m_maximum(maximum), m_fieldName(fieldName)
{
    SetRange(minimum, maximum);
}

wxObject* CIntegerRangeValidator::Clone() const
{
    return new CIntegerRangeValidator(*this);
}

bool CIntegerRangeValidator::Validate(wxWindow* parent)
{
    wxWindow* window = GetWindow();
    wxTextEntry* entry = dynamic_cast<wxTextEntry*>(window);
    if (!entry || !window->IsEnabled())
        return true;
    long value = 0;
    const wxString text = entry->GetValue().Strip(wxString::both);
    if (text.ToLong(&value) && value >= m_minimum && value <= m_maximum)
        return true;
    wxMessageBox(wxString::Format("'%s' takes a whole number from %d to %d; '%s' is not one.", m_fieldName,
                                  m_minimum, m_maximum, entry->GetValue()),
                 "generic scanner settings", wxOK | wxICON_EXCLAMATION, parent);
    window->SetFocus();
    return false;
}
