// The camera-link configuration dialog as shown: the form with its sample properties.
#pragma once

#include "ConfigurationDialog.h"

// Fills the form's property grid; acts on nothing. GUI thread only.
class MyConfDialg : public ConfigurationDialog {
public:
    MyConfDialg(const wxString& title, const wxPoint& pos, const wxSize& size);
};
