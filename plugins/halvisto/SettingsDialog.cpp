// Halvisto's settings dialog: the four settings into the form, and back under the data lock on OK.
#include <wx/string.h>

#include "GuiDialog.h"
#include "Halvisto.h"

bool CScanner::ShowSettingsDialog(wxWindow* parent)
{
    GuiDialog dialog(parent, "generic scanner settings", wxDefaultPosition, wxSize(408, 332));
    {
        MutexLock lock(m_dataMutex);
        dialog.m_transportDpi = m_transportDpi;
        dialog.m_ccdDpi = m_ccdDpi;
        // The host text is UTF-8 both ways: a locale conversion would garble a name it cannot encode.
        dialog.m_logicalCamera = wxString::FromUTF8(m_logicalCamera.c_str());
        dialog.m_lineCount = m_lineCount;
    }
    dialog.m_rawMode = false;

    if (dialog.ShowModal() != wxID_OK)
        return false;

    // A running transfer keeps what it has read; the new values apply to the next one.
    MutexLock lock(m_dataMutex);
    const std::string host = dialog.m_logicalCamera.ToUTF8().data();
    if (host != m_logicalCamera)
        m_hostSource = "the settings dialog";
    m_logicalCamera = host;
    m_ccdDpi = dialog.m_ccdDpi;
    m_transportDpi = dialog.m_transportDpi;
    m_lineCount = dialog.m_lineCount;
    return true;
}
