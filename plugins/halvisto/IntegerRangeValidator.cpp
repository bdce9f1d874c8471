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

bool CIntegerRangeValidator::ValueInRange(const wxString& text, int& value) const
{
    long number = 0;
    if (!text.Strip(wxString::both).ToLong(&number) || number < m_minimum || number > m_maximum)
        return false;
    value = static_cast<int>(number);
    return true;
}

bool CIntegerRangeValidator::Validate(wxWindow* parent)
{
    wxWindow* window = GetWindow();
    wxTextEntry* entry = dynamic_cast<wxTextEntry*>(window);
    if (!entry || !window->IsEnabled())
        return true;
    int value = 0;
    if (ValueInRange(entry->GetValue(), value))
        return true;
    wxMessageBox(wxString::Format("'%s' takes a whole number from %d to %d; '%s' is not one.", m_fieldName,
                                  m_minimum, m_maximum, entry->GetValue()),
                 "generic scanner settings", wxOK | wxICON_EXCLAMATION, parent);
    window->SetFocus();
    return false;
}

// wxIntegerValidator's own transfer reads the text as it stands, and refuses "500 " without a word
// after Validate has accepted it; OK would then do nothing and say nothing.
bool CIntegerRangeValidator::TransferFromWindow()
{
    if (!m_value)
        return true;
    wxTextEntry* entry = dynamic_cast<wxTextEntry*>(GetWindow());
    if (!entry)
        return false;
    return ValueInRange(entry->GetValue(), *m_value);
}

wxString CIntegerRangeValidator::NormalizeString(const wxString& text) const
{
    return wxIntegerValidator<int>::NormalizeString(text.Strip(wxString::both));
}
