// A whole-number validator for a text field that refuses, with a message, what is not in its range.
#pragma once

#include <wx/string.h>
#include <wx/valnum.h>

// wxGenericValidator turns "abc" into 0 and "12abc" into 12 without a word, and wxIntegerValidator
// keeps a dialog open without saying why; this one tells the user. GUI thread only.
class CIntegerRangeValidator : public wxIntegerValidator<int> {
public:
    // fieldName is the field's label as the user sees it.
    CIntegerRangeValidator(int* value, int minimum, int maximum, const wxString& fieldName);
    CIntegerRangeValidator(const CIntegerRangeValidator& other) = default;

    wxObject* Clone() const override;
    bool Validate(wxWindow* parent) override;
    // Reads the text exactly as Validate does, so that a value it accepted is always transferred.
    bool TransferFromWindow() override;

protected:
    // Focus leaving the field tidies its text; blanks around a number leave that number.
    wxString NormalizeString(const wxString& text) const override;

private:
    // The field's whole number without surrounding blanks, when it is one within the range.
    bool ValueInRange(const wxString& text, int& value) const;

    int m_minimum;
    int m_maximum;
    wxString m_fieldName;
};
