// Fills the camera-link form's property grid with its sample properties.
#include "MyConfDialg.h"

#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>
#include <wx/utils.h>

// Adds the sample properties to the grid that the base constructor has already built, so the base
// must finish before the first Append. The properties are created with new and handed to the grid,
// which owns them from then on.
MyConfDialg::MyConfDialg(const wxString& title, const wxPoint& pos, const wxSize& size)
    : ConfigurationDialog(title, pos, size)
{
    m_propertyGrid->Append(new wxIntProperty("IntProperty", wxPG_LABEL, 12345678));
    m_propertyGrid->Append(new wxFloatProperty("FloatProperty", wxPG_LABEL, 12345.678));
    m_propertyGrid->Append(new wxBoolProperty("BoolProperty", wxPG_LABEL, false));
    m_propertyGrid->Append(new wxLongStringProperty(
        "LongStringProperty", wxPG_LABEL,
        "This is much longer string than the first one. Edit it by clicking the button."));
    m_propertyGrid->Append(new wxDirProperty("DirProperty", wxPG_LABEL, wxGetUserHome(wxEmptyString)));
    m_propertyGrid->Append(
        new wxArrayStringProperty("Label of ArrayStringProperty", "NameOfArrayStringProp", wxArrayString()));
    m_propertyGrid->Append(new wxFileProperty("FileProperty", wxPG_LABEL, wxEmptyString));
    // The grid looks the property up by name, so this has to follow its Append; wxPG_LABEL there
    // made the label serve as the name too.
    m_propertyGrid->SetPropertyAttribute("FileProperty", "Wildcard", wxVariant("All files (*.*)|*.*", wxEmptyString),
                                         0);
}
