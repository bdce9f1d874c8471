// The progress-dialog wait shared by the serial and the relayed stepper controllers.
#include "WaitWithProgress.h"

#include <wx/progdlg.h>
#include <wx/string.h>

namespace {

const long kProgressStyle = wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH;  // 0x27
const int kStartPolls = 10;

}  // namespace

bool WaitWithProgress(const std::string& message, const std::function<bool()>& isMoving,
                      const std::function<void()>& stop)
{
    static_assert(kProgressStyle == 0x27, "progress dialog style");
    bool aborted = false;
    {
        wxProgressDialog dialog("please wait", wxString(message.c_str(), wxConvLocal), 100, nullptr,
                                kProgressStyle);
        for (int poll = 0; poll < kStartPolls; ++poll) {
            if (isMoving())
                break;
            if (!dialog.Pulse()) {
                aborted = true;
                break;
            }
        }
        // The motion phase asks again: a motion that began after the tenth poll is still waited for.
        while (!aborted && isMoving()) {
            if (!dialog.Pulse())
                aborted = true;
        }
    }
    if (aborted)
        stop();
    return aborted;
}
